#include "async/wait_completion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "async/errors.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

Common::Error Failure(uint32_t code = 0x00AB0001) { return Common::Error::Create(0x1234, code); }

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

TEST(WaitCompletionJob, WaiterIsReleasedWithSuccessEvenWhenTheJobFails) {
  Pending pending;
  Async::WaitCompletionJob job;
  RecordingHandler handler, waiter, replaced;
  job.Start(pending.action, handler);
  std::shared_ptr<Async::Job> first = job.Wait(replaced);
  std::shared_ptr<Async::Job> wait = job.Wait(waiter);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->Describe().text, u"ASYNC: Action completion awaiting job.");
  EXPECT_TRUE(Async::IsCancelled(replaced.Result()));  // one waiter at a time: the first one ends
  first->Cancel();  // not its waiter any more: nothing
  EXPECT_EQ(replaced.Count(), 1);
  EXPECT_EQ(waiter.Count(), 0);
  pending.handler->OnCompletion(Failure());
  EXPECT_EQ(handler.Result().GetCode(), 0x00AB0001u);
  ASSERT_EQ(waiter.Count(), 1);
  EXPECT_TRUE(waiter.Result().IsEmpty());

  RecordingHandler late;
  EXPECT_EQ(job.Wait(late), nullptr);  // finished: at once
  EXPECT_EQ(late.Count(), 1);
}

TEST(WaitCompletionJob, CancelledWaitLeavesTheAwaitedJobRunning) {
  Pending pending;
  Async::WaitCompletionJob job;
  RecordingHandler handler, waiter;
  job.Start(pending.action, handler);
  job.Wait(waiter)->Cancel();
  EXPECT_TRUE(Async::IsCancelled(waiter.Result()));
  EXPECT_EQ(pending.job->cancels.load(), 0);
  pending.handler->OnCompletion(Common::Error());
  EXPECT_EQ(handler.Count(), 1);
  EXPECT_EQ(waiter.Count(), 1);
}

// The waiter's job may be cancelled, from another thread, as the awaited job ends and goes.
TEST(WaitCompletionJob, ALateCancelAfterTheJobHasGoneIsHarmless) {
  for (int i = 0; i < 300; ++i) {
    Pending pending;
    auto job = std::make_shared<Async::WaitCompletionJob>();
    RecordingHandler handler, waiter;
    job->Start(pending.action, handler);
    std::shared_ptr<Async::Job> wait = job->Wait(waiter);
    std::thread canceller([&] { wait->Cancel(); });
    pending.handler->OnCompletion(Common::Error());
    job.reset();
    canceller.join();
    wait->Cancel();
    EXPECT_EQ(waiter.Count(), 1);
  }
}

// Records the order in which it and others are called.
class OrderHandler : public Async::ActionHandler {
 public:
  OrderHandler(std::string& log, char name) : log_(log), name_(name) {}
  void OnCompletion(Common::Error r) override {
    log_ += name_;
    result = r;
  }
  Common::Error result;

 private:
  std::string& log_;
  char name_;
};

TEST(WaitCompletionHandler, TargetFirstThenWaitersWithOrWithoutTheResult) {
  for (bool propagate : {false, true}) {
    SCOPED_TRACE(propagate);
    std::string log;
    OrderHandler target(log, 't'), a(log, 'a'), b(log, 'b');
    Async::WaitCompletionHandler handler(&target);
    handler.SetPropagateResult(propagate);
    std::shared_ptr<Async::Job> wait_a = handler.Wait(a);
    std::unique_ptr<Async::Action> action = handler.MakeWaitAction();
    std::shared_ptr<Async::Job> wait_b = action->Execute(b);
    action.reset();  // the job keeps what it needs
    EXPECT_EQ(log, "");
    handler.OnCompletion(Failure());
    EXPECT_EQ(log, "tab");
    EXPECT_EQ(target.result.GetCode(), 0x00AB0001u);
    EXPECT_EQ(a.result.GetCode(), propagate ? 0x00AB0001u : 0u);
    EXPECT_EQ(b.result.GetCode(), propagate ? 0x00AB0001u : 0u);

    RecordingHandler late;  // the gate is open: at once
    handler.Wait(late);
    EXPECT_EQ(late.Count(), 1);
    wait_a.reset(), wait_b.reset();  // the last holders of the logic
    RecordingHandler later;
    EXPECT_EQ(handler.Wait(later), nullptr);
    EXPECT_TRUE(later.Result().IsEmpty());
  }
}

TEST(WaitCompletionHandler, DroppedWaitHandleAndUncancellableWait) {
  Async::WaitCompletionHandler handler;
  handler.SetPropagateResult(true);
  RecordingHandler dropped, uncancellable;
  handler.Wait(dropped);  // the handle goes at once; the request keeps what it needs
  std::unique_ptr<Async::Action> action = handler.MakeUncancellableWaitAction();
  std::shared_ptr<Async::Job> job = action->Execute(uncancellable);
  job->Cancel();
  EXPECT_EQ(uncancellable.Count(), 0);
  handler.OnCompletion(Failure());
  EXPECT_EQ(dropped.Result().GetCode(), 0x00AB0001u);
  EXPECT_EQ(uncancellable.Result().GetCode(), 0x00AB0001u);

  handler.Reset();  // a new cycle of use
  RecordingHandler next;
  EXPECT_NE(handler.Wait(next), nullptr);
  EXPECT_EQ(next.Count(), 0);
  handler.OnCompletion(Common::Error());
  EXPECT_EQ(next.Count(), 1);
}

}  // namespace
