#include "common/deferred_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/identity.h"
#include "watchdog.h"

namespace Common {
namespace {

using TestSupport::Watchdog;

// An owner whose thread runs until its gate opens.
class Owner : public ThreadOwner {
 public:
  Owner() = default;
  ThreadAccessorPtr TakeThreadAccessor() override { return std::move(accessor_); }

  void Start(DeferredReleaseService& service) {
    accessor_ = service.StartThread(Run, this, kPriorityNormal);
    ready_.Set();
  }
  void Finish() { gate_.Set(); }

  // Optional work the thread does before it waits for the gate.
  void (*body)(Owner*) = nullptr;
  DeferredReleaseService* service = nullptr;
  std::weak_ptr<Owner> self;
  Identity identity;

 private:
  static int32_t Run(void* raw) {
    auto* owner = static_cast<Owner*>(raw);
    owner->identity = ThreadIdentity();
    if (!owner->ready_.TimedWait(20000)) return -1;
    if (owner->body != nullptr) owner->body(owner);
    return owner->gate_.TimedWait(20000) ? 0 : -1;
  }

  ThreadAccessorPtr accessor_;
  Event ready_{true, false};  // the accessor is in place
  Event gate_{true, false};
};

std::shared_ptr<Owner> StartOwner(DeferredReleaseService& service) {
  auto owner = std::make_shared<Owner>();
  owner->self = owner;
  owner->service = &service;
  owner->Start(service);
  return owner;
}

// Polls `done` for up to ten seconds.
template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(DeferredReleaseTest, KeepsOwnersUntilTheirThreadsEndInOrder) {
  Watchdog dog;
  DeferredReleaseService service;
  std::shared_ptr<Owner> a = StartOwner(service), b = StartOwner(service);
  std::weak_ptr<Owner> wa = a, wb = b;
  EXPECT_EQ(service.BusyCount(), 2u);
  service.ReleaseWhenFinished(std::move(a));
  service.ReleaseWhenFinished(std::move(b));
  EXPECT_EQ(service.BusyCount(), 0u);

  service.ProcessQueue();  // both still run: both stay
  EXPECT_EQ(service.QueueLength(), 2u);
  EXPECT_FALSE(wa.expired());
  EXPECT_FALSE(wb.expired());

  wb.lock()->Finish();
  EXPECT_TRUE(Eventually([&] {
    service.ProcessQueue();
    return wb.expired();
  }));
  EXPECT_FALSE(wa.expired());
  EXPECT_EQ(service.QueueLength(), 1u);

  wa.lock()->Finish();
  EXPECT_TRUE(Eventually([&] {
    service.ProcessQueue();
    return wa.expired();
  }));
}

// Owners handed back while their threads run go soon after those threads end, with no further
// start or process of the queue: their workers go back to the pool instead of staying lent (a
// connection's reader, until the next connection opens). The queue's poller then sleeps.
TEST(DeferredReleaseTest, OwnersGoSoonAfterTheirThreadsWithoutAnotherStart) {
  Watchdog dog;
  DeferredReleaseService service;
  std::vector<std::weak_ptr<Owner>> owners;
  for (int round = 0; round < 2; ++round) {
    owners.clear();
    for (int i = 0; i < 20; ++i) {
      std::shared_ptr<Owner> owner = StartOwner(service);
      owners.push_back(owner);
      service.ReleaseWhenFinished(std::move(owner));
    }
    for (auto& weak : owners) {
      if (auto owner = weak.lock()) owner->Finish();
    }
    EXPECT_TRUE(Eventually([&] {
      for (auto& weak : owners) {
        if (!weak.expired()) return false;
      }
      return service.QueueLength() == 0;
    })) << "round " << round;
  }
}

TEST(DeferredReleaseTest, AThreadNeverWaitsForItsOwnEntry) {
  Watchdog dog;
  DeferredReleaseService service;
  static std::atomic<bool> kept{false};
  static Event* checked = nullptr;
  Event checked_event(true, false);
  checked = &checked_event;
  std::shared_ptr<Owner> owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> weak = owner;
  owner->self = owner;
  owner->service = &service;
  owner->body = [](Owner* self) {
    // Hands itself over from its own thread, then works the queue there: its own entry stays.
    self->service->ReleaseWhenFinished(self->self.lock());
    self->service->ProcessQueue();
    kept = self->service->QueueLength() == 1;
    checked->Set();
  };
  owner->Start(service);
  ASSERT_TRUE(checked_event.TimedWait(10000));
  EXPECT_TRUE(kept.load());
  owner.reset();  // the queue holds the last reference now
  service.ProcessQueue();
  EXPECT_FALSE(weak.expired()) << "released while its thread runs";
  weak.lock()->Finish();
  EXPECT_TRUE(Eventually([&] {
    service.ProcessQueue();
    return weak.expired();
  }));
}

TEST(DeferredReleaseTest, AnOwnerWithoutAThreadGoesAtOnce) {
  Watchdog dog;
  DeferredReleaseService service;
  std::shared_ptr<Owner> busy = StartOwner(service);
  auto idle = std::make_shared<Owner>();
  std::weak_ptr<Owner> weak = idle;
  service.ReleaseWhenFinished(std::move(idle));
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(service.BusyCount(), 1u);
  EXPECT_EQ(service.QueueLength(), 0u);
  busy->Finish();
  service.ReleaseWhenFinished(std::move(busy));
}

TEST(DeferredReleaseTest, ShutdownWaitsForEveryThreadThenRefusesNewOnes) {
  Watchdog dog;
  DeferredReleaseService service;
  const Identity carol = MakeIdentity(3000, {3000}, "carol");
  std::shared_ptr<Owner> handed, kept;
  {
    ThreadIdentityScope as_carol(carol);
    handed = StartOwner(service);
    kept = StartOwner(service);
  }
  std::weak_ptr<Owner> weak_handed = handed;
  service.ReleaseWhenFinished(std::move(handed));

  Event done(true, false);
  std::thread shutdown([&] {
    service.Shutdown();
    done.Set();
  });
  EXPECT_FALSE(done.TimedWait(100)) << "one thread was not even handed back";
  service.ReleaseWhenFinished(kept);
  EXPECT_FALSE(done.TimedWait(100)) << "both threads still run";
  EXPECT_FALSE(weak_handed.expired());
  weak_handed.lock()->Finish();
  kept->Finish();
  EXPECT_TRUE(done.TimedWait(10000));
  shutdown.join();
  EXPECT_TRUE(weak_handed.expired());
  EXPECT_EQ(service.QueueLength(), 0u);
  EXPECT_EQ(kept->identity, carol) << "threads run under the starter's identity";

  service.Shutdown();  // returns at once
  try {
    service.StartThread([](void*) -> int32_t { return 0; }, nullptr, kPriorityNormal);
    ADD_FAILURE() << "started after the shutdown";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), kErrorDeferredReleaseStopped);
  }
  EXPECT_EQ(service.BusyCount(), 0u);
}

int FailingStart(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(DeferredReleaseTest, AFailedStartRestoresTheBusyCount) {
  Watchdog dog;
  DeferredReleaseService service;  // a new private pool has no idle worker to fall back on
  const ThreadStartRoutine previous = SetThreadStartRoutine(FailingStart);
  try {
    service.StartThread([](void*) -> int32_t { return 0; }, nullptr, kPriorityNormal);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), kErrorThreadCreate);
  }
  SetThreadStartRoutine(previous);
  EXPECT_EQ(service.BusyCount(), 0u);
  service.Shutdown();  // would wait forever on a busy count left behind
}

// An owner whose thread the service did not start (a plain Common::Thread here) is kept until that
// thread ends, and leaves the busy count alone: it counts only what the service started.
TEST(DeferredReleaseTest, AThreadItDidNotStartLeavesTheBusyCountAlone) {
  Watchdog dog;
  struct Foreign : ThreadOwner {
    Event gate{true, false};
    ThreadAccessorPtr thread = std::make_unique<Thread>(
        [](void* raw) -> int32_t { return static_cast<Event*>(raw)->TimedWait(20000) ? 0 : -1; }, &gate);
    ThreadAccessorPtr TakeThreadAccessor() override { return std::move(thread); }
  };
  DeferredReleaseService service;
  auto foreign = std::make_shared<Foreign>();
  std::weak_ptr<Foreign> weak = foreign;
  std::shared_ptr<Owner> own = StartOwner(service);
  service.ReleaseWhenFinished(foreign);
  foreign.reset();
  EXPECT_EQ(service.BusyCount(), 1u);
  EXPECT_EQ(service.QueueLength(), 1u);
  EXPECT_FALSE(weak.expired());
  weak.lock()->gate.Set();
  own->Finish();
  service.ReleaseWhenFinished(std::move(own));
  EXPECT_EQ(service.BusyCount(), 0u);
  service.Shutdown();  // returns once both threads have ended
  EXPECT_TRUE(weak.expired());
}

TEST(DeferredReleaseTest, AProcessEndingWithoutShutdownExitsCleanly) {
  Watchdog dog;  // a child that hangs at exit fails the test
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        DeferredReleaseService& service = DeferredReleaseService::Instance();
        std::shared_ptr<Owner> running = StartOwner(service);
        std::shared_ptr<Owner> handed = StartOwner(service);
        service.ReleaseWhenFinished(std::move(handed));  // still running at exit
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Common
