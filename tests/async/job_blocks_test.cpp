#include "async/job_blocks.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "async/errors.h"
#include "async/gateway_job.h"
#include "async/job_control.h"
#include "async/life_cycle.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

Common::Error Failure(uint32_t code = 0x00AB0001) { return Common::Error::Create(0x1234, code); }

// Completes by hand.
struct Pending {
  AsyncTest::ScriptedAction action;
  std::shared_ptr<AsyncTest::ScriptedJob> job = std::make_shared<AsyncTest::ScriptedJob>();
  Async::ActionHandler* handler = nullptr;
  Pending() {
    action.script = [this](Async::ActionHandler& h) {
      handler = &h;
      return job;
    };
  }
};

class FinishingJob : public Async::OneStepJob {
 public:
  int finishes = 0;

 protected:
  Common::Error Finish() override {
    ++finishes;
    return Failure(0x00AB0009);
  }
};

TEST(OneStepJob, SuccessReportsFinishAndAFailureComesUnchanged) {
  Pending ok, bad;
  FinishingJob a, b;
  RecordingHandler ha, hb;
  a.Start(ok.action, ha);
  b.Start(bad.action, hb);
  ok.handler->OnCompletion(Common::Error());
  bad.handler->OnCompletion(Failure());
  EXPECT_EQ(ha.Result().GetCode(), 0x00AB0009u);
  EXPECT_EQ(a.finishes, 1);
  EXPECT_EQ(hb.Result().GetCode(), 0x00AB0001u);
  EXPECT_EQ(b.finishes, 0);
}

TEST(CyclicRunner, RunsUntilTheFirstFailureWithoutRecursion) {
  for (int fail_at : {3, 200000}) {  // 200,000 synchronous runs would overflow a recursive runner
    int runs = 0;
    auto action = std::make_unique<AsyncTest::ScriptedAction>();
    action->script = [&runs, fail_at](Async::ActionHandler& h) {
      return Async::CompleteWithResult(++runs == fail_at ? Failure() : Common::Error(), h);
    };
    RecordingHandler handler;
    std::unique_ptr<Async::Action> cyclic = Async::MakeCyclicAction(std::move(action));
    cyclic->Execute(handler);
    ASSERT_EQ(handler.Count(), 1);
    EXPECT_EQ(runs, fail_at);
    EXPECT_TRUE(handler.Result().HasCode(0x00AB0001));
  }
}

TEST(CyclicRunner, CancelWhileRunningEndsTheCycle) {
  Pending pending;
  pending.job->on_cancel = [&pending] { pending.handler->OnCompletion(Async::GetCancelledError()); };
  auto shared = std::shared_ptr<Async::Action>(&pending.action, [](Async::Action*) {});
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = Async::RunCyclic(shared, handler);
  EXPECT_EQ(job->Describe().text, u"ASYNC: Cyclic action execution job.");
  pending.handler->OnCompletion(Common::Error());  // second run starts
  EXPECT_EQ(pending.action.executions.load(), 2);
  job->Cancel();
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(handler.Result()));
}

// Runs that always complete at once never let the enclosing start return: a cancel of the job
// around the cycle is only marked there, and the cycle must see it between two runs.
TEST(CyclicRunner, CancelOfTheEnclosingStartEndsRunsThatCompleteAtOnce) {
  Async::JobControl outer;
  int runs = 0;
  auto action = std::make_unique<AsyncTest::ScriptedAction>();
  action->script = [&runs, &outer](Async::ActionHandler& h) {
    if (++runs == 3) outer.Cancel();
    return Async::CompleteWithResult(runs == 1000 ? Failure() : Common::Error(), h);  // a bound for the fault
  };
  std::unique_ptr<Async::Action> cyclic = Async::MakeCyclicAction(std::move(action));
  RecordingHandler handler;
  outer.Start(*cyclic, handler, nullptr);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(Async::IsCancelled(handler.Result()));
}

TEST(AttachLifeCycle, DataLivesAsLongAsTheBoundHandle) {
  auto job = std::make_shared<AsyncTest::ScriptedJob>();
  std::shared_ptr<int> none;
  EXPECT_EQ(Async::AttachLifeCycle(job, none), job);  // nothing to bind: the same handle

  auto data = std::make_shared<int>(1);
  std::weak_ptr<int> watch = data;
  std::shared_ptr<AsyncTest::ScriptedJob> bound = Async::AttachLifeCycle(job, data, none);
  data.reset();
  EXPECT_EQ(bound.get(), job.get());
  EXPECT_FALSE(watch.expired());
  std::weak_ptr<AsyncTest::ScriptedJob> weak_bound = bound;
  bound.reset();
  EXPECT_TRUE(watch.expired());  // with the last copy, though a weak reference remains
}

TEST(AttachLifeCycle, JobsAreTriedEightTimesThenCancelled) {
  for (int failures : {7, 8}) {
    auto job = std::make_shared<AsyncTest::ScriptedJob>();
    auto data = std::make_shared<int>(1);
    std::weak_ptr<int> watch = data;
    Async::Detail::SetLifeCycleFailures(failures);
    std::shared_ptr<AsyncTest::ScriptedJob> bound = Async::AttachLifeCycle(job, data);
    data.reset();
    Async::Detail::SetLifeCycleFailures(0);
    EXPECT_EQ(job->cancels.load(), failures == 8 ? 1 : 0);
    EXPECT_EQ(watch.expired(), failures == 8);
  }
  Async::Detail::SetLifeCycleFailures(1);  // other handles: one attempt, the failure propagates
  EXPECT_THROW(Async::AttachLifeCycle(std::make_shared<int>(1), std::make_shared<int>(2)), std::bad_alloc);
}

class ThrowingHandler : public Async::DelegatingActionHandler {
 public:
  using DelegatingActionHandler::DelegatingActionHandler;
  int processed = 0;

 protected:
  Common::Error ProcessResult(const Common::Error& result) override {
    ++processed;
    if (result) throw Failure(0x00AB0007);
    return result;
  }
};

TEST(DelegatingActionHandler, ThrownErrorIsForwardedWithTheResultAsCauseAndNoTargetForwardsNothing) {
  ThrowingHandler lonely;
  lonely.OnCompletion(Common::Error());
  EXPECT_EQ(lonely.processed, 1);

  RecordingHandler target;
  ThrowingHandler handler(&target);
  handler.OnCompletion(Failure());
  ASSERT_EQ(target.Count(), 1);
  EXPECT_EQ(target.Result().GetCode(), 0x00AB0007u);
  EXPECT_EQ(target.Result().GetCause().GetCode(), 0x00AB0001u);
}

TEST(ActionWithCustomHandler, CustomHandlerSitsBetweenTheActionAndEachCaller) {
  Pending pending;
  auto inner = std::make_unique<AsyncTest::ScriptedAction>();
  inner->script = pending.action.script;
  auto custom = std::make_shared<ThrowingHandler>();
  std::weak_ptr<ThrowingHandler> watch = custom;
  std::unique_ptr<Async::Action> action = Async::MakeActionWithCustomHandler(std::move(inner), custom);
  custom.reset();
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = action->Execute(handler);
  action.reset();
  EXPECT_FALSE(watch.expired());  // the job keeps it
  pending.handler->OnCompletion(Failure());
  EXPECT_EQ(handler.Result().GetCode(), 0x00AB0007u);
  job.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(SynchronousAction, RunsInsideExecuteAndDescribesExceptions) {
  RecordingHandler ok, returned, thrown;
  bool ran = false;
  EXPECT_EQ(Async::MakeSilentSynchronousAction([&ran] { ran = true; })->Execute(ok), nullptr);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ok.Count(), 1);
  EXPECT_TRUE(ok.Result().IsEmpty());
  Async::MakeVerboseSynchronousAction([] { return Failure(); })->Execute(returned);
  EXPECT_EQ(returned.Result().GetCode(), 0x00AB0001u);
  Async::MakeSilentSynchronousAction([] { throw std::runtime_error("no disk"); })->Execute(thrown);
  EXPECT_EQ(thrown.Result().GetCode(), Async::kErrorWorkException);
  EXPECT_EQ(thrown.Result().GetText(), u"ASYNC: STD exception 'no disk' has occurred during work execution.");
}

TEST(GatewayJob, HoldsAnExclusivePassageUntilItsWorkCompletes) {
  Async::Gateway gateway;
  Pending work;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = Async::RunBehindGateway(
      gateway, [&work](Async::ActionHandler& h) { return work.action.Execute(h); }, handler);
  EXPECT_EQ(job->Describe().text, u"ASYNC: Execution flow control job.");
  ASSERT_NE(work.handler, nullptr);
  std::unique_ptr<Async::Gateway::Flag> other;
  RecordingHandler waiting;
  gateway.GetSharedPassage(other, waiting);
  EXPECT_EQ(waiting.Count(), 0);
  work.handler->OnCompletion(Common::Error());
  EXPECT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
  EXPECT_EQ(waiting.Count(), 1);  // the passage ended with the work

  other.reset();
  Pending failing;
  RecordingHandler failed;
  job = Async::RunBehindGateway(gateway, [&failing](Async::ActionHandler& h) { return failing.action.Execute(h); },
                                failed);
  failing.handler->OnCompletion(Failure());
  EXPECT_EQ(failed.Result().GetCode(), 0x00AB0001u);
  RecordingHandler after;
  gateway.GetExclusivePassage(other, after);
  EXPECT_EQ(after.Count(), 1);  // a failure ends the passage too
}

TEST(CustomActionSuccessHandler, CallsItsFunctionOnSuccessOnly) {
  std::vector<std::string> order;
  struct Target : Async::ActionHandler {
    explicit Target(std::vector<std::string>& order) : order(order) {}
    void OnCompletion(Common::Error r) override { order.push_back(r ? "failure" : "success"); }
    std::vector<std::string>& order;
  } target(order);
  Async::Detail::CustomActionSuccessHandler handler([&] { order.push_back("function"); }, &target);
  handler.OnCompletion(Common::Error());
  handler.OnCompletion(Common::Error::Create(1, 0xF90042));
  EXPECT_EQ(order, (std::vector<std::string>{"function", "success", "failure"}));
}

}  // namespace
