// An action that runs one of two actions, chosen by a condition evaluated when it starts.
#ifndef VELRUN_ASYNC_BRANCHING_ACTION_H_
#define VELRUN_ASYNC_BRANCHING_ACTION_H_

#include <functional>
#include <memory>

#include "async/action.h"

namespace Async {

class BranchingAction : public Action {
 public:
  BranchingAction(std::function<bool()> condition, std::shared_ptr<Action> on_true, std::shared_ptr<Action> on_false)
      : condition_(std::move(condition)), on_true_(std::move(on_true)), on_false_(std::move(on_false)) {}

  // Runs the chosen action for `handler` and returns its job. An empty condition throws
  // std::bad_function_call.
  std::shared_ptr<Job> Execute(ActionHandler& handler) override {
    std::function<bool()> condition = condition_;
    std::shared_ptr<Action> on_true = on_true_;
    std::shared_ptr<Action> on_false = on_false_;
    return (condition() ? on_true : on_false)->Execute(handler);
  }

 private:
  std::function<bool()> condition_;
  std::shared_ptr<Action> on_true_;
  std::shared_ptr<Action> on_false_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_BRANCHING_ACTION_H_
