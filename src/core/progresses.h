// The progress endpoint: Core::Progresses is the callback component through which a service
// reports the progress of a job this process started, or asks it to run a callback.
// Core::ProgressesImpl, the one endpoint of the process, is also the Binding::JobControl with which
// the running remote jobs register their handlers.
#ifndef VELRUN_CORE_PROGRESSES_H_
#define VELRUN_CORE_PROGRESSES_H_

#include <map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding/job_control.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"
#include "core/progress.h"

namespace Core {

using CallbackArguments = std::map<std::string, Common::WString>;

class Progresses {
 public:
  virtual void SetProgress(Common::Error& out, const Common::Guid& job_id, const Progress& progress) = 0;
  virtual void Callback(Common::Error& out, const Common::Guid& job_id, const CallbackArguments& arguments,
                        CallbackArguments& result) = 0;
  virtual ~Progresses() = default;
};

// Keeps the handlers the running jobs registered, per job id, and delivers the reports and
// callbacks of a job to each of its handlers in table order, without its lock held, so that a
// handler may add and remove handlers. Safe for any number of threads.
//
// RemoveHandler of a handler that another thread is delivering to returns after that delivery (also
// when the pair was removed before); a handler removed from inside a delivery to it on the same
// thread (a handler that cancels its own job) is not called again and RemoveHandler returns at once. The destructor waits until every handler is
// removed; the process-wide endpoint is never destroyed.
class ProgressesImpl final : public Progresses, public Binding::JobControl {
 public:
  ProgressesImpl() = default;
  ~ProgressesImpl() override;

  // Both succeed; a report for a job without handlers is dropped. A Common::Error thrown by a
  // handler is traced (level 4) and the next handler is called. Callback leaves `result` as it is.
  void SetProgress(Common::Error& out, const Common::Guid& job_id, const Progress& progress) override;
  void Callback(Common::Error& out, const Common::Guid& job_id, const CallbackArguments& arguments,
                CallbackArguments& result) override;

  // A pair already registered is not added again; a pair not registered is not removed.
  void RemoveHandler(Common::Guid job_id, JobManagement::JobHandler* handler) override;
  void AddHandler(Common::Guid job_id, JobManagement::JobHandler* handler) override;

  size_t CountHandlers(const Common::Guid& job_id) const;

 private:
  struct HandlerItem {
    JobManagement::JobHandler* handler;
    int deliveries = 0;    // running deliveries that collected this item
    bool removed = false;  // not called any more
  };
  using ItemList = std::vector<std::shared_ptr<HandlerItem>>;

  template <class Call>
  void Deliver(const Common::Guid& job_id, Call call);

  mutable std::mutex lock_;
  std::condition_variable released_;  // a delivery ended, or the table became empty
  std::multimap<Common::Guid, std::shared_ptr<HandlerItem>> handlers_;
  // Removed items that deliveries still hold: a second removal of the pair waits for them too.
  std::vector<std::pair<Common::Guid, std::shared_ptr<HandlerItem>>> retiring_;
};

// The process-wide endpoint, made on the first call and registered as the job control of
// Binding::JobControlAccessor; it lives until exit. Any thread may call it.
ProgressesImpl* GetProgresses();

}  // namespace Core

#endif  // VELRUN_CORE_PROGRESSES_H_
