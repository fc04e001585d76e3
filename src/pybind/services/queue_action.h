// The pieces shared by the actions of the queue requests (Dml report and subscribe, Tol listen):
// an action that starts its job on a worker thread and keeps it, the error a job's failed step
// stands for, and the script's wait until a subscription is registered.
#ifndef VELRUN_PYBIND_SERVICES_QUEUE_ACTION_H_
#define VELRUN_PYBIND_SERVICES_QUEUE_ACTION_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "async/action.h"
#include "async/errors.h"
#include "async/execution_service.h"
#include "async/semaphore.h"
#include "async/service.h"
#include "common/error.h"
#include "common/sync.h"
#include "pybind/runtime/execution_system.h"

namespace PyBind {

// A step that failed inside its start comes wrapped in its job's generic description, which tells
// the script nothing: this is the step's own error (`result` itself otherwise).
Common::Error UnwrapJobFailure(const Common::Error& result);

// What a script's subscribe call waits for: its subscription registered, or its action ended.
class SubscribeSignal {
 public:
  SubscribeSignal() : subscribed_(true, false), ended_(true, false) {}
  void SetSubscribed() { subscribed_.Set(); }
  // The action has ended with `result` (also when its job never started).
  void SetEnded(const Common::Error& result);

  // Returns once the subscription is registered or the action has ended, waiting with the
  // interpreter lock released. A signal handler that raises while it waits, or as the
  // registration comes, cancels action `id` and waits for its end; then Ctrl-C throws the
  // interrupted call's error (interruption.h: 0x01FA0014 alone when the subscription had been
  // registered), any other exception is raised as it came. Called with the interpreter lock held.
  void Wait(ExecutionSystem& system, uint64_t id);

 private:
  Common::Event subscribed_;
  Common::Event ended_;
  std::mutex mutex_;
  Common::Error result_;
};

// Starts `Job(request)` on a worker thread, so that a request whose post office answers inside the
// call never runs on the script's thread (which may be the only one to make room in a full queue).
// Keeps the job until the action itself goes (on a thread holding the interpreter lock), so the
// job, and the subscription and post office it holds, never go inside their own completion.
// `Request` has a member `subscribed` (a shared SubscribeSignal, may be null) that learns when the
// action completes, also when the job never started: whoever waits for the subscription is let go.
template <class Job, class Request>
class QueueAction final : public Async::Action, private Async::ActionHandler {
 public:
  explicit QueueAction(Request request) : request_(std::move(request)) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& outer) override {
    handler_ = &outer;
    Async::ActionHandler& handler = *this;
    Async::Service* service = Async::Service::Instance();
    if (service == nullptr) return Async::CompleteWithResult(Async::GetServiceStoppingError(), handler);
    return service->GetExecutionService().Schedule(Async::ActionAdaptor::Make([this](Async::ActionHandler& inner) {
                                                     auto job = std::make_shared<Job>(request_);
                                                     job_ = job;
                                                     job->Start(inner);
                                                     return job;
                                                   }),
                                                   handler);
  }

 private:
  // Whoever waits for the subscription learns of the end once the completion has gone to the queue.
  void OnCompletion(Common::Error result) override {
    const std::shared_ptr<SubscribeSignal> subscribed = request_.subscribed;
    if (subscribed == nullptr) {
      handler_->OnCompletion(std::move(result));
      return;
    }
    handler_->OnCompletion(result);  // this action may be let go from here on
    subscribed->SetEnded(result);
  }

  Async::ActionHandler* handler_ = nullptr;
  const Request request_;
  std::shared_ptr<Job> job_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_QUEUE_ACTION_H_
