#include "async/timeout_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "async/errors.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

struct TimeoutRig {
  AsyncTest::FakeService environments;
  Async::Detail::TimeoutService service{environments};
};

TEST(TimeoutService, DelayCompletesInTheCallersEnvironment) {
  TimeoutRig rig;
  int seen = -1;
  class Probe : public Async::ActionHandler {
   public:
    explicit Probe(int& seen) : seen_(seen) {}
    void OnCompletion(Common::Error result) override {
      seen_ = result ? -2 : AsyncTest::t_environment;
      done.store(true);
    }
    std::atomic<bool> done{false};

   private:
    int& seen_;
  } probe(seen);
  AsyncTest::t_environment = 23;
  rig.service.Delay(10, probe);
  AsyncTest::t_environment = 0;
  for (int i = 0; i < 10000 && !probe.done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(probe.done.load());
  EXPECT_EQ(seen, 23);
}

TEST(TimeoutService, CancelCompletesOnTheCancellingThreadOnce) {
  TimeoutRig rig;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = rig.service.Delay(30, handler);
  job->Cancel();
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_EQ(handler.Result().GetCode(), Async::kErrorCancelled);
  EXPECT_EQ(handler.Thread(), std::this_thread::get_id());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(handler.Count(), 1);
}

TEST(TimeoutService, ShutdownEndsPendingDelaysAndRefusesNewOnes) {
  TimeoutRig rig;
  RecordingHandler a, b;
  rig.service.Delay(60000, a);
  rig.service.Delay(60000, b);
  rig.service.Shutdown();
  ASSERT_EQ(a.Count(), 1);
  ASSERT_EQ(b.Count(), 1);
  EXPECT_EQ(a.Result().GetCode(), Async::kErrorServiceStopping);
  EXPECT_EQ(a.Result().GetText(), u"");
  RecordingHandler late;
  EXPECT_EQ(rig.service.Delay(1, late), nullptr);
  ASSERT_EQ(late.Count(), 1);
  EXPECT_EQ(late.Result().GetCode(), Async::kErrorServiceStopping);
  rig.service.Shutdown();  // a second one does nothing
}

TEST(TimeoutService, RunWithTimeoutActionFirst) {
  TimeoutRig rig;
  Async::ImmediateResultAction done{Common::Error()};
  RecordingHandler handler;
  rig.service.RunWithTimeout(done, 60000, Common::Error::Create(1, 0x00AB0009), handler);
  ASSERT_EQ(handler.Count(), 1);  // the delay branch was cancelled synchronously
  EXPECT_TRUE(handler.Result().IsEmpty());
}

TEST(TimeoutService, RunWithTimeoutDelayFirstCancelsTheAction) {
  TimeoutRig rig;
  AsyncTest::ScriptedAction slow;
  auto job = std::make_shared<AsyncTest::ScriptedJob>();
  Async::ActionHandler* pending = nullptr;
  slow.script = [&](Async::ActionHandler& h) {
    pending = &h;
    return job;
  };
  std::atomic<bool> cancelled{false};
  job->on_cancel = [&] { cancelled.store(true); };
  RecordingHandler handler;
  rig.service.RunWithTimeout(slow, 5, Common::Error::Create(1, 0x00AB0009), handler);
  for (int i = 0; i < 10000 && !cancelled.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(cancelled.load());
  EXPECT_EQ(handler.Count(), 0);  // waits for the action's own end
  pending->OnCompletion(Common::Error());
  ASSERT_TRUE(handler.WaitFor());
  EXPECT_EQ(handler.Result().GetCode(), 0x00AB0009u);
}

TEST(CancelDisablingAction, CancelOfItsJobDoesNothing) {
  auto inner = std::make_unique<AsyncTest::ScriptedAction>();
  auto inner_job = std::make_shared<AsyncTest::ScriptedJob>();
  Async::ActionHandler* pending = nullptr;
  inner->script = [&](Async::ActionHandler& h) {
    pending = &h;
    return inner_job;
  };
  std::unique_ptr<Async::Action> action = Async::MakeCancelDisablingAction(std::move(inner));
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = action->Execute(handler);
  job->Cancel();
  EXPECT_EQ(inner_job->cancels.load(), 0);
  pending->OnCompletion(Common::Error());
  EXPECT_EQ(handler.Count(), 1);
}

TEST(DetachController, KeepsDataUntilTheActionEnds) {
  auto data = std::make_shared<int>(5);
  std::weak_ptr<int> watch = data;
  std::vector<std::shared_ptr<void>> keep{data};
  data.reset();

  Async::ImmediateResultAction done{Common::Error::Create(1, 0x00AB0001)};
  std::shared_ptr<Async::Job> job = Async::DetachController::Run(done, keep);
  ASSERT_NE(job, nullptr);
  job->Cancel();  // a null job: nothing happens
  EXPECT_TRUE(keep.empty());
  EXPECT_TRUE(watch.expired());  // released with the controller

  auto more = std::make_shared<int>(6);
  std::weak_ptr<int> watch_more = more;
  std::vector<std::shared_ptr<void>> keep_more{more};
  more.reset();
  AsyncTest::ScriptedAction slow;
  Async::ActionHandler* pending = nullptr;
  auto slow_job = std::make_shared<AsyncTest::ScriptedJob>();
  slow.script = [&](Async::ActionHandler& h) {
    pending = &h;
    return slow_job;
  };
  EXPECT_EQ(Async::DetachController::Run(slow, keep_more), slow_job);
  EXPECT_FALSE(watch_more.expired());
  pending->OnCompletion(Common::Error());
  EXPECT_TRUE(watch_more.expired());
}

}  // namespace
