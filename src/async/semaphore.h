// The action semaphore limits how many actions run at the same time without blocking a thread: an
// action started over the limit waits in a queue and is started by the thread that completes an
// earlier one. A bound action runs its inner action under a semaphore. Also the action adaptor
// over a function.
#ifndef VELRUN_ASYNC_SEMAPHORE_H_
#define VELRUN_ASYNC_SEMAPHORE_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "async/action.h"

namespace Async {

namespace Detail {
class SemaphoreLogic;
}  // namespace Detail

class Semaphore : public Common::NonCopyable {
 public:
  // 0: unlimited.
  explicit Semaphore(uint32_t limit = 1);

  // Starts `action` now when under the limit, else queues it; a queued action is started inside
  // the environment of the thread that executed it. Cancel of a queued job completes its handler
  // at once with the cancellation and skips it when its turn comes.
  std::shared_ptr<Job> Execute(std::unique_ptr<Action> action, ActionHandler& handler);
  // An action that, when executed, runs `action` under this semaphore (once; executed again it
  // passes no action on).
  std::unique_ptr<Action> Bind(std::unique_ptr<Action> action);

 private:
  std::shared_ptr<Detail::SemaphoreLogic> logic_;
};

// An action over a function that takes the handler and returns the job.
class ActionAdaptor : public Action {
 public:
  using Function = std::function<std::shared_ptr<Job>(ActionHandler&)>;

  explicit ActionAdaptor(Function function) : function_(std::move(function)) {}
  // An empty function throws std::bad_function_call.
  std::shared_ptr<Job> Execute(ActionHandler& handler) override { return function_(handler); }

  static std::unique_ptr<Action> Make(Function function) { return std::make_unique<ActionAdaptor>(std::move(function)); }

 private:
  Function function_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_SEMAPHORE_H_
