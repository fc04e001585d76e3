// A named registry of running jobs with a default completion handler, and the handlers that decorate
// and trace failures.
#ifndef VELRUN_ASYNC_JOB_POOL_H_
#define VELRUN_ASYNC_JOB_POOL_H_

#include <functional>
#include <memory>
#include <string>

#include "async/action.h"
#include "async/job_registry.h"

namespace Async {

// Hands failures other than cancellations, decorated, to HandleFailure; drops the rest.
class ErrorDecoratingHandler : public ActionHandler {
 public:
  explicit ErrorDecoratingHandler(std::function<Common::Error(const Common::Error&)> decorator = nullptr)
      : decorator_(std::move(decorator)) {}
  void OnCompletion(Common::Error result) override;

 protected:
  virtual void HandleFailure(const Common::Error& error) = 0;

 private:
  std::function<Common::Error(const Common::Error&)> decorator_;
};

// Traces the failures at debug level.
class DebugTracingHandler : public ErrorDecoratingHandler {
 public:
  using ErrorDecoratingHandler::ErrorDecoratingHandler;

 protected:
  void HandleFailure(const Common::Error& error) override;
};

class JobPool : public JobRegistry<std::shared_ptr<ActionHandler>>::CompletionHandler {
 public:
  // `default_handler` (may be null) receives the results of jobs started without a handler.
  JobPool(std::string name, Common::LineTag message_id, ActionHandler* default_handler);
  // Cancels the jobs still running and waits for them, also after an earlier shutdown.
  ~JobPool() override;
  // Runs `action` as a registered job of the pool; `handler` may be empty.
  std::shared_ptr<Job> Execute(Action& action, std::shared_ptr<ActionHandler> handler);
  // Hard shutdown, synchronously; a failure other than a cancellation is traced as 0xF90014.
  void Shutdown();

  void OnCompletion(const Common::Error& result, std::shared_ptr<ActionHandler>& handler) override;

 private:
  const std::string name_;
  CommonDescriptiveEntity entity_;
  JobRegistry<std::shared_ptr<ActionHandler>> registry_;
  ActionHandler* default_handler_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_JOB_POOL_H_
