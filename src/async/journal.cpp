#include "async/journal.h"

#include <tuple>

#include "async/branching_action.h"
#include "async/errors.h"
#include "async/life_cycle.h"

namespace Async {

Journal::Journal() { OpenSequence(); }

std::shared_ptr<ActionSequence> Journal::OpenSequence() {
  auto sequence = std::make_shared<ActionSequence>();
  if (root_) {
    root_ = AttachLifeCycle(root_, sequence);
  } else {
    root_ = sequence;
  }
  std::shared_ptr<ActionSequence> previous = std::move(current_);
  current_ = sequence;
  return previous;
}

void Journal::Append(std::shared_ptr<Action> action) { current_->Append(std::move(action)); }

void Journal::AppendFuture(Future<std::unique_ptr<Action>> future) {
  Append(std::make_shared<Detail::FutureActionAdaptor>(std::move(future)));
}

void Journal::AddBranch(Condition condition, std::shared_ptr<Action> on_true, std::shared_ptr<Action> on_false) {
  Append(std::make_shared<BranchingAction>(std::move(condition), std::move(on_true), std::move(on_false)));
}

void Journal::AddConditionalStep(Condition condition, std::shared_ptr<Action> action) {
  AddBranch(std::move(condition), std::move(action), MakeSuccessAction());
}

void Journal::AddConditionalBlock(Condition condition) {
  std::shared_ptr<ActionSequence> previous = OpenSequence();
  previous->Append(std::make_shared<BranchingAction>(std::move(condition), current_, MakeBlockElseAction()));
}

std::shared_ptr<Action> Journal::MakeBlockElseAction() { return MakeSuccessAction(); }

std::shared_ptr<Action> CyclicJournal::MakeBlockElseAction() { return MakeImmediateResultAction(GetEndOfCycleError()); }

std::shared_ptr<Job> Journal::Execute(ActionHandler& handler) {
  ActionHandler* h = &handler;
  if (completion_) {
    completion_->SetTarget(h);
    h = completion_.get();
  }
  if (result_) {
    result_->SetTarget(h);
    h = result_.get();
  }
  // The run holds the sequences and the handlers until it has reported, whatever the caller does
  // with the handle; the handle holds them too.
  auto keep = std::make_shared<std::tuple<std::shared_ptr<ActionSequence>, std::shared_ptr<WaitCompletionHandler>,
                                          std::shared_ptr<WaitCompletionHandler>>>(root_, completion_, result_);
  return AttachLifeCycle(root_->Run(*h, IsCyclic(), keep), keep);
}

std::unique_ptr<Action> Journal::MakeCompletionWaitAction() {
  if (!completion_) completion_ = std::make_shared<WaitCompletionHandler>();
  return completion_->MakeUncancellableWaitAction();
}

std::unique_ptr<Action> Journal::MakeResultWaitAction() {
  if (!result_) result_ = std::make_shared<WaitCompletionHandler>();
  result_->SetPropagateResult(true);
  return result_->MakeWaitAction();
}

}  // namespace Async
