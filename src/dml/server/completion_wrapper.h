// Dml::Monitoring::CompletionWrapper: the handler that reports the end of a watched piece of work
// to an observer (OnCompleted with the result and the milliseconds since the wrapper was made, on a
// monotonic clock) and then completes the handler it wraps with the same result.
#ifndef VELRUN_DML_SERVER_COMPLETION_WRAPPER_H_
#define VELRUN_DML_SERVER_COMPLETION_WRAPPER_H_

#include <chrono>

#include "async/action.h"
#include "dml/server/activity_monitor.h"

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

}  // namespace Monitoring
}  // namespace Dml

#endif  // VELRUN_DML_SERVER_COMPLETION_WRAPPER_H_
