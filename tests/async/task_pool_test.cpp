#include "async/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "fake_service.h"

namespace {

using AsyncTest::RecordingHandler;

bool WaitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 10000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

// Records the order of the three reactions.
class Control : public Async::CancellationControl {
 public:
  std::vector<char> calls;

 protected:
  void OnStart() override { calls.push_back('S'); }
  void OnCancelStarted() override { calls.push_back('c'); }
  void OnCancelIdle() override { calls.push_back('i'); }
};

TEST(CancellationControl, EachLifeRunsOrCancelsExactlyOnce) {
  struct Case {
    const char* steps;  // s = Start, x = Cancel
    std::vector<char> calls;
  };
  const Case cases[] = {
      {"s", {'S'}}, {"x", {'i'}}, {"xs", {'i'}}, {"sx", {'S', 'c'}}, {"sxx", {'S', 'c'}}, {"ss", {'S'}},
  };
  for (const Case& c : cases) {
    Control control;
    for (const char* p = c.steps; *p != 0; ++p) {
      if (*p == 's') control.Start();
      if (*p == 'x') control.Cancel();
    }
    EXPECT_EQ(control.calls, c.calls) << c.steps;
  }
}

class Observers : public Async::ObserverRegistry, public Async::ServiceObserver {
 public:
  void AddObserver(std::shared_ptr<Async::ServiceObserver>) override { observed = true; }
  void RemoveObserver(Async::ServiceObserver*) override { observed = false; }
  bool HasObservers() override { return observed; }
  Async::ServiceObserver& AsObserver() override { return *this; }
  void OnNotification(uint32_t) override {}
  void OnConcurrencyMaximum(uint32_t n) override {
    std::lock_guard<std::mutex> lock(mutex);
    maxima.push_back(n);
  }
  bool observed = false;
  std::mutex mutex;
  std::vector<uint32_t> maxima;
};

// A task that runs a function; its Cancel counts.
class FunctionTask : public Async::ThreadTask {
 public:
  explicit FunctionTask(std::function<void()> run) : run_(std::move(run)) {}
  void Run() override {
    thread = std::this_thread::get_id();
    seen_environment = AsyncTest::t_environment;
    run_();
  }
  void Cancel() override { cancels.fetch_add(1); }
  std::atomic<int> cancels{0};
  std::thread::id thread;
  int seen_environment = -1;

 private:
  std::function<void()> run_;
};

struct PoolRig {
  Async::SystemThreadPool system;
  AsyncTest::FakeService environments;  // serves as the environment accessor
  Async::Detail::StackService stacks;
  Observers observers;
  Async::Detail::ThreadPool pool{system, environments, stacks, observers};
};

TEST(ThreadPool, RunsOnAWorkerInsideTheSubmittersEnvironment) {
  PoolRig rig;
  AsyncTest::t_environment = 17;
  auto task = std::make_shared<FunctionTask>([] {});
  RecordingHandler handler;
  rig.pool.Execute(task, handler);
  AsyncTest::t_environment = 0;
  ASSERT_TRUE(handler.WaitFor());
  EXPECT_TRUE(handler.Result().IsEmpty());
  EXPECT_NE(task->thread, std::this_thread::get_id());
  EXPECT_EQ(task->seen_environment, 17);
}

TEST(ThreadPool, ThrowingTaskCompletesWithTheWorkError) {
  PoolRig rig;
  auto task = std::make_shared<FunctionTask>([] { throw std::runtime_error("disk on fire"); });
  RecordingHandler handler;
  rig.pool.Execute(task, handler);
  ASSERT_TRUE(handler.WaitFor());
  EXPECT_EQ(handler.Result().GetCode(), Async::kErrorWorkException);
  EXPECT_EQ(handler.Result().GetText(), u"ASYNC: STD exception 'disk on fire' has occurred during work execution.");
}

TEST(ThreadPool, CancelWhileRunningCancelsTheTaskAndKeepsItsResult) {
  PoolRig rig;
  std::atomic<bool> running{false}, release{false};
  auto task = std::make_shared<FunctionTask>([&] {
    running.store(true);
    WaitUntil(release);
  });
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = rig.pool.Execute(task, handler);
  ASSERT_TRUE(WaitUntil(running));
  job->Cancel();
  EXPECT_EQ(task->cancels.load(), 1);
  release.store(true);
  ASSERT_TRUE(handler.WaitFor());
  EXPECT_TRUE(handler.Result().IsEmpty());
  job->Cancel();  // after the run: nothing
  EXPECT_EQ(task->cancels.load(), 1);
}

TEST(ThreadPool, HardShutdownCancelsAndRefusesLaterTasks) {
  PoolRig rig;
  std::atomic<bool> running{false}, release{false};
  auto task = std::make_shared<FunctionTask>([&] {
    running.store(true);
    WaitUntil(release);
  });
  RecordingHandler handler;
  rig.pool.Execute(task, handler);
  ASSERT_TRUE(WaitUntil(running));
  RecordingHandler shutdown;
  rig.pool.Shutdown(shutdown, true);
  EXPECT_EQ(task->cancels.load(), 1);
  release.store(true);
  ASSERT_TRUE(shutdown.WaitFor());
  EXPECT_EQ(handler.Count(), 1);

  auto late = std::make_shared<FunctionTask>([] {});
  RecordingHandler refused;
  rig.pool.Execute(late, refused);
  ASSERT_EQ(refused.Count(), 1);  // before Execute returned
  EXPECT_EQ(refused.Result().GetCode(), Async::kErrorServiceStopping);
  EXPECT_EQ(late->thread, std::thread::id());
}

TEST(ThreadPool, ObservedPoolReportsEachNewConcurrencyMaximum) {
  PoolRig rig;
  auto plain = std::make_shared<FunctionTask>([] {});
  RecordingHandler first;
  rig.pool.Execute(plain, first);
  ASSERT_TRUE(first.WaitFor());
  EXPECT_EQ(rig.pool.GetHighestCount(), 0u);  // not tracked without observers

  rig.observers.observed = true;
  std::atomic<bool> a_running{false}, release{false};
  auto a = std::make_shared<FunctionTask>([&] {
    a_running.store(true);
    WaitUntil(release);
  });
  auto b = std::make_shared<FunctionTask>([&] { WaitUntil(release); });
  RecordingHandler ha, hb;
  rig.pool.Execute(a, ha);
  ASSERT_TRUE(WaitUntil(a_running));
  rig.pool.Execute(b, hb);
  for (int i = 0; i < 10000 && rig.pool.GetHighestCount() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  release.store(true);
  ASSERT_TRUE(ha.WaitFor());
  ASSERT_TRUE(hb.WaitFor());
  std::lock_guard<std::mutex> lock(rig.observers.mutex);
  EXPECT_EQ(rig.observers.maxima, (std::vector<uint32_t>{1, 2}));
}

// A pool destroyed after an earlier soft shutdown, while a task still runs: the destructor cancels
// it and waits for its completion instead of leaving the worker to a freed registry.
TEST(ThreadPool, DestructionAfterASoftShutdownCancelsAndWaits) {
  std::atomic<bool> running{false};
  std::shared_ptr<FunctionTask> task;
  task = std::make_shared<FunctionTask>([&] {
    running.store(true);
    for (int i = 0; i < 5000 && task->cancels.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  RecordingHandler handler, soft;
  {
    PoolRig rig;
    rig.pool.Execute(task, handler);
    ASSERT_TRUE(WaitUntil(running));
    rig.pool.Shutdown(soft, false);
    EXPECT_EQ(soft.Count(), 0);
  }
  EXPECT_EQ(task->cancels.load(), 1);
  EXPECT_EQ(handler.Count(), 1);
  EXPECT_EQ(soft.Count(), 1);
}

}  // namespace
