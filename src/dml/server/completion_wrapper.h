// Dml::Monitoring::CompletionWrapper: the handler that reports the end of a watched piece of work
// to an observer (OnCompleted with the result and the milliseconds since the wrapper was made, on a
// monotonic clock) and then completes the handler it wraps with the same result.
#ifndef VELRUN_DML_SERVER_COMPLETION_WRAPPER_H_
#define VELRUN_DML_SERVER_COMPLETION_WRAPPER_H_

#include <chrono>
#include <memory>
#include <utility>

#include "async/action.h"
#include "dml/server/activity_monitor.h"
#include "dml/stores/call_through.h"

namespace Dml {
namespace Monitoring {

class CompletionWrapper : public Async::ActionHandler {
 public:
  // The observer and the handler must outlive the wrapper's completion.
  CompletionWrapper(ActivityId id, DmlObserver& observer, Async::ActionHandler& handler)
      : id_(id), observer_(observer), handler_(handler), start_(std::chrono::steady_clock::now()) {}

  void OnCompletion(Common::Error result) override;

 private:
  const ActivityId id_;
  DmlObserver& observer_;
  Async::ActionHandler& handler_;
  const std::chrono::steady_clock::time_point start_;
};

// A completion wrapper that keeps the monitor it reports to.
class MonitoredCompletion : public CompletionWrapper {
 public:
  MonitoredCompletion(const std::shared_ptr<DmlActivityMonitor>& monitor, ActivityId id,
                      Async::ActionHandler& handler)
      : CompletionWrapper(id, *monitor, handler), monitor_(monitor) {}

 private:
  const std::shared_ptr<DmlActivityMonitor> monitor_;
};

// Runs call(handler') where handler' reports the end of activity `id` to the monitor and then
// completes `handler`; handler' lives until it has completed.
template <class Call>
std::shared_ptr<Async::Job> CallMonitored(const std::shared_ptr<DmlActivityMonitor>& monitor, ActivityId id,
                                          Async::ActionHandler& handler, Call&& call) {
  return CallThrough<MonitoredCompletion>(std::forward<Call>(call), monitor, id, handler);
}

}  // namespace Monitoring
}  // namespace Dml

#endif  // VELRUN_DML_SERVER_COMPLETION_WRAPPER_H_
