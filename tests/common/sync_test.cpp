#include "common/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/system_messages.h"
#include "watchdog.h"

namespace Common {
namespace {

using TestSupport::Watchdog;

// Lets other threads reach their waits; correctness never depends on it.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

TEST(EventTest, TimedWaitReportsOnlyASignal) {
  Event never;
  EXPECT_FALSE(never.TimedWait(0));  // no event: a failed wait
  EXPECT_FALSE(never.Set());

  Event manual(true, false);
  EXPECT_FALSE(manual.TimedWait(0));
  EXPECT_FALSE(manual.TimedWait(20));
  manual.Set();
  EXPECT_TRUE(manual.TimedWait(0));
  EXPECT_TRUE(manual.TimedWait(0));  // manual reset: stays set
  manual.Reset();
  EXPECT_FALSE(manual.TimedWait(0));

  Event automatic(false, true);
  EXPECT_TRUE(automatic.TimedWait(0));
  EXPECT_FALSE(automatic.TimedWait(0));  // the wait consumed the signal
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
  Watchdog dog;
  Event event(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.TimedWait(10000)) ++released;
    });
  }
  // Each Set lets exactly one waiter through: wait for it, then make sure no second one follows.
  auto released_becomes = [&](int n) {
    for (int i = 0; i < 1000 && released.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Pause();
    return released.load() == n;
  };
  Pause();
  event.Set();
  EXPECT_TRUE(released_becomes(1));
  event.Set();
  EXPECT_TRUE(released_becomes(2));
  event.Set();
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_FALSE(event.TimedWait(0));  // every signal went to a waiter
}

TEST(EventTest, ManualResetReleasesAllWaiters) {
  Watchdog dog;
  Event event(true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.TimedWait(10000)) ++released;
    });
  }
  Pause();
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
}

TEST(WaitForAnyTest, ReturnsTheSignalledIndexAndTakesOnlyIt) {
  Event a(false, false), b(false, true), c(false, true);
  WaitHandle handles[] = {a.Get(), b.Get(), c.Get()};
  EXPECT_EQ(WaitForAny(handles, 3, 0), 1);  // the lowest signalled
  EXPECT_EQ(WaitForAny(handles, 3, 0), 2);  // b was taken, c was not
  EXPECT_EQ(WaitForAny(handles, 3, 20), -1);
}

TEST(WaitForAnyTest, RefusesBadArguments) {
  Event a(true, true);
  WaitHandle one[] = {a.Get()};
  WaitHandle with_null[] = {a.Get(), nullptr};
  std::vector<WaitHandle> too_many(kMaxWaitObjects + 1, a.Get());
  EXPECT_EQ(WaitForAny(one, 0, 0), -1);
  EXPECT_EQ(WaitForAny(nullptr, 1, 0), -1);
  EXPECT_EQ(WaitForAny(with_null, 2, 0), -1);
  EXPECT_EQ(WaitForAny(too_many.data(), kMaxWaitObjects + 1, 0), -1);
  EXPECT_EQ(WaitForAny(too_many.data(), kMaxWaitObjects, 0), 0);
}

TEST(WaitForAnyTest, WakesWithTheIndexSignalledLater) {
  Watchdog dog;
  for (int target = 0; target < 3; ++target) {
    Event e0(false, false), e1(false, false), e2(false, false);
    Event* events[] = {&e0, &e1, &e2};
    WaitHandle handles[] = {e0.Get(), e1.Get(), e2.Get()};
    int got = -2;
    std::thread waiter([&] { got = WaitForAny(handles, 3, 10000); });
    Pause();
    events[target]->Set();
    waiter.join();
    EXPECT_EQ(got, target);
    for (Event* e : events) EXPECT_FALSE(e->TimedWait(0)) << "target " << target;
  }
}

TEST(WaitForAnyTest, ATimedOutWaiterLeavesLaterSignalsAlone) {
  Event a(false, false);
  WaitHandle handles[] = {a.Get()};
  EXPECT_EQ(WaitForAny(handles, 1, 10), -1);
  a.Set();
  EXPECT_TRUE(a.TimedWait(0));
}

TEST(WaitForAnyTest, SemaphoresAndEventsMix) {
  Semaphore s;
  s.Create(0);
  Event e(true, false);
  WaitHandle handles[] = {e.Get(), s.Get()};
  s.Release();
  s.Release();
  EXPECT_EQ(WaitForAny(handles, 2, 0), 1);
  EXPECT_EQ(WaitForAny(handles, 2, 0), 1);
  EXPECT_EQ(WaitForAny(handles, 2, 0), -1);
}

// Waiters that time out or are handed a unit return while signallers are still busy with them:
// every unit released is taken exactly once (by a waiter or by the final drain), and no signaller
// touches a waiter that went (the sanitizers watch the waiters' records on their stacks).
TEST(WaitForAnyTest, WaitersComeAndGoWhileOthersSignal) {
  Watchdog dog;
  Semaphore s0, s1;
  s0.Create(0);
  s1.Create(0);
  Event all_a(false, false), all_b(false, false);
  WaitHandle any[] = {s0.Get(), s1.Get()};
  WaitHandle both[] = {all_a.Get(), all_b.Get()};
  constexpr int kRounds = 3000;
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        if (WaitForAny(any, 2, static_cast<uint32_t>(i % 2)) >= 0) ++taken;
        if (w == 0) WaitForAll(both, 2, 1);
      }
    });
  }
  std::vector<std::thread> signallers;
  for (int k = 0; k < 2; ++k) {
    signallers.emplace_back([&, k] {
      for (int i = 0; i < kRounds; ++i) {
        (k == 0 ? s0 : s1).Release();
        (i % 2 == 0 ? all_a : all_b).Set();
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }
  for (std::thread& t : signallers) t.join();
  stop = true;
  for (std::thread& t : threads) t.join();
  while (WaitForAny(any, 2, 0) >= 0) ++taken;
  EXPECT_EQ(taken.load(), 2 * kRounds);
}

TEST(WaitForAllTest, TakesAllTogetherOrNothing) {
  Watchdog dog;
  Event a(false, true), b(false, false);
  WaitHandle handles[] = {a.Get(), b.Get()};
  EXPECT_FALSE(WaitForAll(handles, 2, 20));
  EXPECT_TRUE(a.TimedWait(0)) << "a partial wait must not take a";
  a.Set();

  bool got = false;
  std::thread waiter([&] { got = WaitForAll(handles, 2, 10000); });
  Pause();
  b.Set();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(a.TimedWait(0));
  EXPECT_FALSE(b.TimedWait(0));

  WaitHandle twice[] = {a.Get(), a.Get()};
  a.Set();
  EXPECT_FALSE(WaitForAll(twice, 2, 0));
}

TEST(SemaphoreTest, CountsAndWakesWaiters) {
  Watchdog dog;
  Semaphore s;
  s.Create(2);
  EXPECT_TRUE(s.TimedWait(0));
  EXPECT_TRUE(s.TimedWait(0));
  EXPECT_FALSE(s.TimedWait(0));
  std::thread waiter([&] { s.Wait(); });
  Pause();
  s.Release();
  waiter.join();
  EXPECT_FALSE(s.TimedWait(0));
}

TEST(SemaphoreTest, FailuresThrowTheirCodesWithAWin32Cause) {
  struct Case {
    const char* what;
    void (*run)();
    uint32_t code;
    uint32_t cause;
  };
  const Case cases[] = {
      {"negative count", [] { Semaphore s; s.Create(-1); }, 20, Win32::kInvalidParameter},
      {"release past the maximum", [] { Semaphore s; s.Create(0x7FFFFFFF); s.Release(); }, 21, 298},
      {"release without a handle", [] { Semaphore s; s.Release(); }, 21, Win32::kInvalidHandle},
      {"wait without a handle", [] { Semaphore s; s.Wait(); }, 22, Win32::kInvalidHandle},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.what;
      EXPECT_EQ(e.GetCause().GetCode(), kErrorSystem) << c.what;
      EXPECT_EQ(e.GetCause().GetNumberField("code"), HResultFromWin32(c.cause)) << c.what;
    }
  }
}

TEST(CriticalSectionTest, IsRecursiveAndExcludesOthers) {
  Watchdog dog;
  CriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // the owner enters again
  bool other = true;
  std::thread([&] { other = cs.TryEnter(); }).join();
  EXPECT_FALSE(other);
  cs.Leave();
  cs.Leave();
  std::thread([&] {
    other = cs.TryEnter();
    if (other) cs.Leave();
  }).join();
  EXPECT_TRUE(other);
  { CriticalSection::ScopedLock ignored(nullptr); }
}

}  // namespace
}  // namespace Common
