#include "async/sync_callback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/service.h"
#include "fake_service.h"

namespace {

// Appends its name and the value to a shared log; stops the walk when told to.
class LoggingCallback : public Async::ScopedSynchronizationCallback {
 public:
  LoggingCallback(std::vector<std::string>& log, std::string name, bool stop = false)
      : log_(log), name_(std::move(name)), stop_(stop) {}
  bool OnSynchronousWait(uint32_t value) override {
    log_.push_back(name_ + ":" + std::to_string(value));
    return stop_;
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
  bool stop_;
};

using Log = std::vector<std::string>;

TEST(SynchronizationCallbacks, NotificationWalksFromTheInnermostDown) {
  Async::BeforeSynchronousWait(5);  // no callbacks: nothing happens
  Log log;
  LoggingCallback outer(log, "outer");
  {
    LoggingCallback inner(log, "inner");
    Async::BeforeSynchronousWait(5);
    EXPECT_EQ(log, (Log{"inner:5", "outer:5"}));
    LoggingCallback stopper(log, "stopper", true);
    Async::BeforeSynchronousWait(6);
    EXPECT_EQ(log, (Log{"inner:5", "outer:5", "stopper:6"}));
  }
  Async::BeforeSynchronousWait(7);
  EXPECT_EQ(log.back(), "outer:7");
}

TEST(SynchronizationCallbacks, SuppressorHoldsTheTopAndReplaysWhenItEnds) {
  Log log;
  LoggingCallback callback(log, "top");
  {
    Async::SynchronizationSuppressor suppressor;  // never notified: nothing to replay
  }
  EXPECT_TRUE(log.empty());
  {
    Async::SynchronizationSuppressor suppressor;
    Async::BeforeSynchronousWait(3);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(callback.GetNotifiedCount(), 1u);
  }
  EXPECT_EQ(log, (Log{"top:0"}));  // the held notification, replayed with 0
}

TEST(SynchronizationCallbacks, CallbackPushedUnderASuppressorStartsHeldAndHandsTheHoldBack) {
  Log log;
  LoggingCallback bottom(log, "bottom");
  Async::SynchronizationSuppressor suppressor;
  {
    LoggingCallback inner(log, "inner");
    EXPECT_EQ(inner.GetHold(), 1);
    Async::BeforeSynchronousWait(1);
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(bottom.GetHold(), 1);
  Async::BeforeSynchronousWait(2);
  EXPECT_TRUE(log.empty());
}

TEST(SynchronizationCallbacks, CallbackEndingOutOfOrderIsUnlinked) {
  Log log;
  auto outer = std::make_unique<LoggingCallback>(log, "outer");
  LoggingCallback inner(log, "inner");
  outer.reset();  // ends before the inner one
  Async::BeforeSynchronousWait(4);
  EXPECT_EQ(log, (Log{"inner:4"}));
}

TEST(SynchronizationCallbacks, ServiceStorageIsUsedWhileTheServiceExists) {
  Log log;
  AsyncTest::FakeService service;
  LoggingCallback callback(log, "cb");
  EXPECT_EQ(service.GetSynchronizationCallbackStorage().Top(), &callback);
  EXPECT_EQ(Async::Detail::DefaultSynchronizationCallbackStorage().Top(), nullptr);
  Async::BeforeSynchronousWait(9);
  EXPECT_EQ(log, (Log{"cb:9"}));
}

// A scope that began while the process-wide service lived and ends after its teardown.
TEST(SynchronizationCallbacks, ScopeOutlivingTheServiceEndsCleanly) {
  ASSERT_NE(Async::Service::Instance(), nullptr);
  Log log;
  {
    LoggingCallback scope(log, "scope");
    Async::Detail::DestroyService(true);
    Async::BeforeSynchronousWait(7);
  }
  Async::BeforeSynchronousWait(8);
  ASSERT_FALSE(log.empty());  // the teardown's own waits come first
  EXPECT_EQ(log.back(), "scope:7");
}

TEST(ThreadEnvironmentScope, AppliesAndRestoresTheThreadState) {
  AsyncTest::t_environment = 1;
  {
    Async::ThreadEnvironmentScope scope(std::make_shared<AsyncTest::IntEnvironment>(7));
    EXPECT_EQ(AsyncTest::t_environment, 7);
  }
  EXPECT_EQ(AsyncTest::t_environment, 1);
  { Async::ThreadEnvironmentScope empty(nullptr); }
  EXPECT_EQ(AsyncTest::t_environment, 1);
}

}  // namespace
