#include "async/journal.h"

#include <gtest/gtest.h>

#include <string>

#include "async/errors.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

std::shared_ptr<Async::Action> Step(std::string& log, char name, Common::Error result = Common::Error()) {
  auto action = std::make_shared<AsyncTest::ScriptedAction>();
  action->script = [&log, name, result](Async::ActionHandler& handler) {
    log += name;
    return Async::CompleteWithResult(result, handler);
  };
  return action;
}

TEST(Journal, StepsBranchesAndBlocks) {
  RecordingHandler handler;
  Async::Journal empty;
  EXPECT_EQ(empty.Execute(handler), nullptr);
  EXPECT_EQ(handler.Count(), 1);

  std::string log;
  Async::Journal journal;
  journal.Append(Step(log, 'a'));
  journal.AddConditionalStep(Async::Journal::AlwaysFalse, Step(log, 'x'));
  journal.AddConditionalStep(Async::Journal::AlwaysTrue, Step(log, 'b'));
  journal.AddBranch([] { return false; }, Step(log, 'y'), Step(log, 'c'));
  journal.AddConditionalBlock(Async::Journal::AlwaysTrue);
  journal.Append(Step(log, 'd'));
  journal.AddConditionalBlock(Async::Journal::AlwaysFalse);  // nested: skips the rest
  journal.Append(Step(log, 'z'));
  RecordingHandler result;
  journal.Execute(result);
  ASSERT_EQ(result.Count(), 1);
  EXPECT_TRUE(result.Result().IsEmpty());
  EXPECT_EQ(log, "abcd");
}

TEST(CyclicJournal, RunsWhileTheBlockConditionHolds) {
  std::string log;
  int checks = 0;
  Async::CyclicJournal journal;
  EXPECT_TRUE(journal.IsCyclic());
  journal.Append(Step(log, 'A'));
  journal.AddConditionalBlock([&checks] { return ++checks < 4; });
  journal.Append(Step(log, 'B'));
  RecordingHandler handler;
  journal.Execute(handler);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
  EXPECT_EQ(log, "ABABABA");
}

TEST(Journal, WaitActionsAndAFailingStep) {
  std::string log;
  Async::Journal journal;
  journal.Append(Step(log, 'a'));
  auto pending = std::make_shared<AsyncTest::ScriptedAction>();
  Async::ActionHandler* step = nullptr;
  pending->script = [&step](Async::ActionHandler& h) {
    step = &h;
    return std::make_shared<AsyncTest::ScriptedJob>();
  };
  journal.Append(pending);
  journal.Append(Step(log, 'z'));
  std::unique_ptr<Async::Action> result_wait = journal.MakeResultWaitAction();
  std::unique_ptr<Async::Action> completion_wait = journal.MakeCompletionWaitAction();
  RecordingHandler handler, by_result, by_completion;
  journal.Execute(handler);  // the handle is dropped: the run keeps what it needs
  result_wait->Execute(by_result);
  std::shared_ptr<Async::Job> uncancellable = completion_wait->Execute(by_completion);
  uncancellable->Cancel();
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(by_result.Count() + by_completion.Count() + handler.Count(), 0);
  step->OnCompletion(Common::Error::Create(1, 0x00AB0001));
  EXPECT_EQ(log, "a");
  EXPECT_EQ(handler.Result().GetCode(), 0x00AB0001u);
  EXPECT_EQ(by_result.Result().GetCode(), 0x00AB0001u);
  ASSERT_EQ(by_completion.Count(), 1);
  EXPECT_TRUE(by_completion.Result().IsEmpty());

  RecordingHandler after;  // the run has completed: at once
  journal.MakeResultWaitAction()->Execute(after);
  EXPECT_EQ(after.Count(), 1);
}

TEST(Journal, FutureStepRunsTheActionBuiltByAnEarlierStep) {
  std::string log;
  Async::Future<std::unique_ptr<Async::Action>> future;
  Async::Journal journal;
  journal.Append(Async::MakeSilentSynchronousAction([&log, future] {
    log += 'p';
    future.Get() = Async::MakeImmediateResultAction(Common::Error::Create(1, 0x00AB0003));
  }));
  journal.AppendFuture(future);
  RecordingHandler handler;
  journal.Execute(handler);
  EXPECT_EQ(log, "p");
  EXPECT_TRUE(handler.Result().HasCode(0x00AB0003));
}

}  // namespace
