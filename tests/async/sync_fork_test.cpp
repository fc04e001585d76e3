#include "async/sync_fork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "async/environment_queue.h"
#include "async/metronome.h"
#include "async/service.h"
#include "fake_service.h"

namespace {

bool WaitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 10000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

// Records where its work ran.
class TestFork : public Async::SynchronizationFork {
 public:
  explicit TestFork(bool pending) : pending_(pending) {}
  ~TestFork() override { StopListening(); }

  std::atomic<bool> ran{false};
  std::thread::id ran_on;

 protected:
  bool IsWorkPending() override { return pending_; }
  std::unique_ptr<Async::Work> MakeWork() override {
    return std::make_unique<Async::SilentWorkAdaptor>([this] {
      ran_on = std::this_thread::get_id();
      ran.store(true);
    });
  }

 private:
  bool pending_;
};

TEST(SynchronizationFork, NothingPendingSchedulesNothing) {
  AsyncTest::FakeService service;
  TestFork fork(false);
  Async::BeforeSynchronousWait(0);
  EXPECT_EQ(fork.GetAnnouncementCount(), 1u);
  EXPECT_EQ(fork.GetForkCount(), 0u);
  EXPECT_EQ(service.TaskCount(), 0u);
}

TEST(SynchronizationFork, PendingWorkRunsOnAWorker) {
  AsyncTest::FakeService service;
  TestFork fork(true);
  Async::BeforeSynchronousWait(0);
  ASSERT_TRUE(WaitUntil(fork.ran));
  service.JoinAll();
  EXPECT_EQ(service.TaskCount(), 1u);
  EXPECT_NE(fork.ran_on, std::this_thread::get_id());
  EXPECT_EQ(fork.GetForkCount(), 1u);
}

TEST(SynchronizationFork, WithoutTheServiceTheWorkRunsBeforeTheThreadBlocks) {
  Async::Detail::DestroyService();  // as after the runtime's shutdown
  {
    TestFork fork(true);
    Async::BeforeSynchronousWait(0);
    EXPECT_TRUE(fork.ran.load());
    EXPECT_EQ(fork.ran_on, std::this_thread::get_id());
  }
  Async::Detail::DestroyService(true);  // later tests of this process get a new service
}

TEST(SynchronizationFork, ArmedListenerForksAtTheSecondTick) {
  AsyncTest::FakeService service;
  TestFork fork(true);
  ASSERT_TRUE(fork.StartListening(service.ForkMetronome()));
  EXPECT_FALSE(fork.StartListening(service.ForkMetronome()));  // once in its life
  service.ForkMetronome().Tick();
  EXPECT_EQ(service.TaskCount(), 0u);
  service.ForkMetronome().Tick();
  EXPECT_EQ(service.TaskCount(), 1u);
  EXPECT_EQ(fork.GetAnnouncementCount(), 1u);
  EXPECT_TRUE(WaitUntil(fork.ran));
  service.JoinAll();
}

// OnTick blocks until released.
class BlockingListener : public Async::MetronomeListener {
 public:
  std::atomic<bool> in_tick{false};
  std::atomic<bool> release{false};
  std::atomic<bool> tick_done{false};

 protected:
  void OnTick() override {
    in_tick.store(true);
    WaitUntil(release);
    tick_done.store(true);
  }
};

TEST(MetronomeListener, StopWithoutStartReturnsAtOnce) {
  BlockingListener listener;
  listener.StopListening();
  EXPECT_FALSE(listener.in_tick.load());
}

TEST(MetronomeListener, StopWaitsForARunningTick) {
  Async::Detail::ManualMetronome metronome;
  BlockingListener listener;
  ASSERT_TRUE(listener.StartListening(metronome));
  std::thread ticker([&] {
    metronome.Tick();
    metronome.Tick();
  });
  ASSERT_TRUE(WaitUntil(listener.in_tick));
  std::atomic<bool> stopped{false};
  bool tick_done_when_stopped = false;
  std::thread stopper([&] {
    listener.StopListening();
    tick_done_when_stopped = listener.tick_done.load();
    stopped.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(stopped.load());
  listener.release.store(true);
  stopper.join();
  ticker.join();
  EXPECT_TRUE(tick_done_when_stopped);
}

TEST(MetronomeListener, StopCancelsAPendingWaitWithoutTicking) {
  Async::Detail::ManualMetronome metronome;
  BlockingListener listener;
  ASSERT_TRUE(listener.StartListening(metronome));
  listener.StopListening();
  metronome.Tick();
  metronome.Tick();
  EXPECT_FALSE(listener.in_tick.load());
}

// Notes the environment its completion ran in.
class EnvironmentProbe : public Async::ActionHandler {
 public:
  explicit EnvironmentProbe(int& seen) : seen_(seen) {}
  void OnCompletion(Common::Error) override { seen_ = AsyncTest::t_environment; }

 private:
  int& seen_;
};

TEST(EnvironmentPreservingHandler, CompletesInTheMakersEnvironment) {
  AsyncTest::FakeService service;
  int seen = 0;
  EnvironmentProbe probe(seen);
  AsyncTest::t_environment = 41;
  Async::EnvironmentPreservingHandler handler(probe);
  AsyncTest::t_environment = 0;
  int after = -1;
  std::thread other([&] {
    AsyncTest::t_environment = 5;
    handler.OnCompletion(Common::Error());
    after = AsyncTest::t_environment;
  });
  other.join();
  EXPECT_EQ(seen, 41);
  EXPECT_EQ(after, 5);
}

// A read parked on an empty queue completes on the pushing thread, inside the reader's environment.
TEST(EnvironmentPreservingQueue, AParkedReadCompletesInTheReadersEnvironment) {
  AsyncTest::FakeService service;
  Async::Detail::Queue<int> inner;
  Async::EnvironmentPreservingQueue<int> queue(inner);
  struct Collect : Async::ObjectConsumer<int> {
    bool Consume(const int& v) override {
      values.push_back(v);
      return false;
    }
    std::vector<int> values;
  } consumer;
  int seen = 0;
  EnvironmentProbe probe(seen);
  AsyncTest::t_environment = 41;
  ASSERT_NE(queue.Read(consumer, probe), nullptr);
  AsyncTest::t_environment = 0;
  std::thread pusher([&] {
    AsyncTest::t_environment = 5;
    EXPECT_FALSE(queue.Consume(7));
  });
  pusher.join();
  EXPECT_EQ(seen, 41);
  EXPECT_EQ(consumer.values, std::vector<int>{7});
}

}  // namespace
