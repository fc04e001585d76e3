// The execution service: runs actions so that the framework can find and cancel them at shutdown,
// runs them on a worker thread, or turns them into detached actions that move themselves onto a
// worker when started.
#ifndef VELRUN_ASYNC_EXECUTION_SERVICE_H_
#define VELRUN_ASYNC_EXECUTION_SERVICE_H_

#include <memory>

#include "async/action.h"
#include "async/job_registry.h"

namespace Async {

namespace Detail {
class ThreadPool;
}  // namespace Detail

class ExecutionService : public Common::NonCopyable {
 public:
  // Runs `action` on the calling thread as a registered job; `handler` may be empty. Returns the
  // action's own job (empty when it completed inside Execute or was refused).
  virtual std::shared_ptr<Job> Execute(Action& action, std::shared_ptr<ActionHandler> handler) = 0;
  // Runs `action` on a worker thread; the job completes once the action and its worker task have.
  virtual std::shared_ptr<Job> Schedule(std::unique_ptr<Action> action, ActionHandler& handler) = 0;
  // An action whose Execute schedules `action` (once).
  virtual std::unique_ptr<Action> MakeDetached(std::unique_ptr<Action> action) = 0;
};

// An action that runs another and remembers the job it returned.
class JobTracingAction : public Action {
 public:
  explicit JobTracingAction(Action& inner) : inner_(inner) {}
  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    job_ = inner_.Execute(handler);
    return job_;
  }
  const std::shared_ptr<Job>& GetJob() const { return job_; }

 private:
  Action& inner_;
  std::shared_ptr<Job> job_;
};

namespace Detail {

// An action whose Execute schedules `action` through `service` (once).
std::unique_ptr<Action> MakeDetachedAction(std::unique_ptr<Action> action, Async::ExecutionService& service);

class ExecutionService : public Async::ExecutionService,
                         public JobRegistry<std::shared_ptr<ActionHandler>>::CompletionHandler {
 public:
  explicit ExecutionService(ThreadPool& pool);
  // Cancels what still runs and waits for it, also after an earlier shutdown.
  ~ExecutionService() override;

  std::shared_ptr<Job> Execute(Action& action, std::shared_ptr<ActionHandler> handler) override;
  std::shared_ptr<Job> Schedule(std::unique_ptr<Action> action, ActionHandler& handler) override;
  std::unique_ptr<Action> MakeDetached(std::unique_ptr<Action> action) override;

  std::shared_ptr<Job> Shutdown(ActionHandler& handler, bool hard) { return registry_.Shutdown(handler, hard); }
  Common::Error ShutdownSync(bool hard) { return registry_.ShutdownSync(hard); }

  void OnCompletion(const Common::Error& result, std::shared_ptr<ActionHandler>& handler) override;

 private:
  ThreadPool& pool_;
  CommonDescriptiveEntity entity_;
  JobRegistry<std::shared_ptr<ActionHandler>> registry_;
};

}  // namespace Detail
}  // namespace Async

#endif  // VELRUN_ASYNC_EXECUTION_SERVICE_H_
