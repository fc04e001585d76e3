// Action sequences: an action made of a list of actions run one after the other, once or as a
// cycle; the list may grow while a run walks it.
#ifndef VELRUN_ASYNC_ACTION_SEQUENCE_H_
#define VELRUN_ASYNC_ACTION_SEQUENCE_H_

#include <deque>
#include <memory>

#include "async/action.h"

namespace Async {

// Takes actions to run later.
class ActionExecutor : public Common::NonCopyable {
 public:
  virtual void Append(std::shared_ptr<Action> action) = 0;
};

// A run ends at the first failure, which is reported; a failure whose chain holds 0xF9000E ends
// the run with success, and in a cycle so does one holding 0xF9000F. A cycle starts over after its
// last step until a failure or a cancel.
class ActionSequence : public Action, public ActionExecutor {
 public:
  using StepList = std::deque<std::shared_ptr<Action>>;

  // An empty list completes at once with success and returns no job.
  std::shared_ptr<Job> Execute(ActionHandler& handler) override;
  std::shared_ptr<Job> ExecuteCyclic(ActionHandler& handler);
  // Either run; `keep` lives until the run has reported (the handler chain of a journal).
  std::shared_ptr<Job> Run(ActionHandler& handler, bool cyclic, std::shared_ptr<void> keep);
  virtual bool IsCyclic() { return false; }

  // Empty actions are ignored. Appending while a run walks the list (on the owner's thread)
  // extends that run.
  void Append(std::shared_ptr<Action> action) override;
  void Append(std::unique_ptr<Action> action) { Append(std::shared_ptr<Action>(std::move(action))); }

 private:
  std::shared_ptr<StepList> steps_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_ACTION_SEQUENCE_H_
