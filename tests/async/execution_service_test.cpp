#include "async/execution_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "async/errors.h"
#include "async/task_pool.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

class NoObservers : public Async::ObserverRegistry, public Async::ServiceObserver {
 public:
  void AddObserver(std::shared_ptr<Async::ServiceObserver>) override {}
  void RemoveObserver(Async::ServiceObserver*) override {}
  bool HasObservers() override { return false; }
  Async::ServiceObserver& AsObserver() override { return *this; }
  void OnNotification(uint32_t) override {}
  void OnConcurrencyMaximum(uint32_t) override {}
};

struct ServiceRig {
  Async::SystemThreadPool system;
  AsyncTest::FakeService environments;
  Async::Detail::StackService stacks;
  NoObservers observers;
  Async::Detail::ThreadPool pool{system, environments, stacks, observers};
  Async::Detail::ExecutionService service{pool};
};

// Records the thread its Execute ran on; completes at once or stays pending.
class ProbeAction : public Async::Action {
 public:
  explicit ProbeAction(bool complete) : complete_(complete) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    thread = std::this_thread::get_id();
    executed.store(true);
    if (complete_) return Async::CompleteWithSuccess(handler);
    this->handler = &handler;
    return job;
  }
  std::thread::id thread;
  std::atomic<bool> executed{false};
  Async::ActionHandler* handler = nullptr;
  std::shared_ptr<AsyncTest::ScriptedJob> job = std::make_shared<AsyncTest::ScriptedJob>();

 private:
  const bool complete_;
};

TEST(ExecutionService, ExecuteRunsOnTheCallingThreadAndShutdownCancelsIt) {
  ServiceRig rig;
  auto handler = std::make_shared<RecordingHandler>();
  ProbeAction done(true);
  EXPECT_EQ(rig.service.Execute(done, handler), nullptr);  // completed inside: no job
  EXPECT_EQ(handler->Count(), 1);
  EXPECT_EQ(done.thread, std::this_thread::get_id());

  ProbeAction silent(true);
  rig.service.Execute(silent, nullptr);  // an empty handler drops the completion
  EXPECT_TRUE(silent.executed.load());

  ProbeAction running(false);
  running.job->on_cancel = [&] { running.handler->OnCompletion(Async::GetCancelledError()); };
  auto pending = std::make_shared<RecordingHandler>();
  EXPECT_EQ(rig.service.Execute(running, pending), running.job);
  rig.service.ShutdownSync(true);
  EXPECT_EQ(running.job->cancels.load(), 1);
  ASSERT_EQ(pending->Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(pending->Result()));

  auto refused = std::make_shared<RecordingHandler>();
  ProbeAction late(true);
  EXPECT_EQ(rig.service.Execute(late, refused), nullptr);
  EXPECT_FALSE(late.executed.load());
  EXPECT_EQ(refused->Result().GetCode(), Async::kErrorServiceStopping);
}

TEST(ExecutionService, ScheduledAndDetachedActionsRunOnAWorker) {
  ServiceRig rig;
  // The scheduled action is destroyed on the worker: it reports its thread through the handler.
  auto action = Async::MakeSuccessAction();
  RecordingHandler handler;
  rig.service.Schedule(std::move(action), handler);
  ASSERT_TRUE(handler.WaitFor());
  EXPECT_TRUE(handler.Result().IsEmpty());

  std::thread::id inner_thread;
  auto inner = std::make_unique<AsyncTest::ScriptedAction>();
  inner->script = [&inner_thread](Async::ActionHandler& h) {
    inner_thread = std::this_thread::get_id();
    return Async::CompleteWithSuccess(h);
  };
  std::unique_ptr<Async::Action> detached = rig.service.MakeDetached(std::move(inner));
  RecordingHandler detached_handler;
  detached->Execute(detached_handler);
  ASSERT_TRUE(detached_handler.WaitFor());
  EXPECT_NE(inner_thread, std::this_thread::get_id());
  RecordingHandler again;
  detached->Execute(again);  // executed once only
  ASSERT_EQ(again.Count(), 1);
  EXPECT_EQ(again.Result().GetCode(), Async::kErrorNoResult);
}

TEST(ExecutionService, ScheduleThenCancelEndsWithTheCancellation) {
  ServiceRig rig;
  for (int i = 0; i < 50; ++i) {
    // Shared with the action, which the cancel may destroy before it ran.
    auto job = std::make_shared<AsyncTest::ScriptedJob>();
    auto executed = std::make_shared<std::atomic<bool>>(false);
    auto action = std::make_unique<AsyncTest::ScriptedAction>();
    action->script = [job, executed](Async::ActionHandler& h) {
      executed->store(true);
      job->on_cancel = [&h] { h.OnCompletion(Async::GetCancelledError()); };
      return job;
    };
    RecordingHandler handler;
    rig.service.Schedule(std::move(action), handler)->Cancel();
    ASSERT_TRUE(handler.WaitFor());
    EXPECT_TRUE(Async::IsCancelled(handler.Result()));
    // Either the action never ran, or it ran and its own job received the cancel.
    EXPECT_EQ(job->cancels.load(), executed->load() ? 1 : 0);
  }
}

}  // namespace
