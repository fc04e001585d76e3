// Journals: an action built step by step before it runs (actions, conditional steps, conditional
// blocks), run as one action sequence; the cyclic journal starts over after its last step until a
// block's condition turns false. Both hand out actions that wait for the end of a run.
#ifndef VELRUN_ASYNC_JOURNAL_H_
#define VELRUN_ASYNC_JOURNAL_H_

#include <functional>
#include <memory>

#include "async/action_sequence.h"
#include "async/future.h"
#include "async/wait_completion.h"

namespace Async {

class Process : public Action {
 public:
  // Completes once the current run has completed (its result is not passed on); ignores Cancel.
  virtual std::unique_ptr<Action> MakeCompletionWaitAction() = 0;
  // Completes with the result of the current run.
  virtual std::unique_ptr<Action> MakeResultWaitAction() = 0;
  // A step whose action is the one in `future` when the step runs.
  virtual void AppendFuture(Future<std::unique_ptr<Action>> future) = 0;
  virtual bool IsCyclic() = 0;
};

// Built by one thread before it runs; appending while it runs is not supported.
class Journal : public Process, public ActionExecutor {
 public:
  using Condition = std::function<bool()>;

  Journal();

  std::shared_ptr<Job> Execute(ActionHandler& handler) override;
  std::unique_ptr<Action> MakeCompletionWaitAction() override;
  std::unique_ptr<Action> MakeResultWaitAction() override;
  void AppendFuture(Future<std::unique_ptr<Action>> future) override;
  bool IsCyclic() override { return false; }

  // Empty actions are ignored.
  void Append(std::shared_ptr<Action> action) override;
  void Append(std::unique_ptr<Action> action) { Append(std::shared_ptr<Action>(std::move(action))); }
  void AddBranch(Condition condition, std::shared_ptr<Action> on_true, std::shared_ptr<Action> on_false);
  // Skipped with success when the condition is false.
  void AddConditionalStep(Condition condition, std::shared_ptr<Action> action);
  // Every step appended afterwards runs only while the condition holds; blocks stay open to the
  // end of the journal, so they nest. A false condition skips the rest with success, or ends the
  // run of a cyclic journal with success.
  void AddConditionalBlock(Condition condition);

  static bool AlwaysTrue() { return true; }
  static bool AlwaysFalse() { return false; }

 protected:
  // What a block does when its condition is false.
  virtual std::shared_ptr<Action> MakeBlockElseAction();

 private:
  std::shared_ptr<ActionSequence> OpenSequence();

  std::shared_ptr<ActionSequence> root_;
  std::shared_ptr<ActionSequence> current_;
  std::shared_ptr<WaitCompletionHandler> completion_;
  std::shared_ptr<WaitCompletionHandler> result_;
};

class CyclicJournal : public Journal {
 public:
  bool IsCyclic() override { return true; }

 protected:
  std::shared_ptr<Action> MakeBlockElseAction() override;  // 0xF9000F: the end of the cycle
};

}  // namespace Async

#endif  // VELRUN_ASYNC_JOURNAL_H_
