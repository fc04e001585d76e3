#include "common/timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/sync.h"
#include "common/thread_pool.h"
#include "common/tick_count.h"
#include "watchdog.h"

namespace Common {
namespace {

using TestSupport::Watchdog;

// A tick source the test moves by hand, or one that runs with the clock from a chosen value.
std::atomic<uint32_t> g_fake_tick{0};
uint32_t FakeTick() { return g_fake_tick.load(); }

std::atomic<uint32_t> g_tick_offset{0};
uint32_t OffsetTick() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count()) + g_tick_offset.load();
}

class ScopedTickSource {
 public:
  explicit ScopedTickSource(TickSource source) : previous_(SetTickSource(source)) {}
  ~ScopedTickSource() { SetTickSource(previous_); }

 private:
  TickSource previous_;
};

// Records the expiries of named time-outs in order.
struct Log {
  std::mutex mutex;
  std::string order;
  Event changed{false, false};

  void Add(char name) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      order += name;
    }
    changed.Set();
  }
  std::string Order() {
    std::lock_guard<std::mutex> hold(mutex);
    return order;
  }
  // Waits until `count` expiries were recorded; false after ten seconds.
  bool WaitFor(size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (Order().size() >= count) return true;
      changed.TimedWait(10);
    }
    return false;
  }
};

struct Named {
  Log* log;
  char name;
  std::atomic<uint32_t> thread_id{0};
};

int32_t Record(void* raw) {
  auto* n = static_cast<Named*>(raw);
  n->thread_id = CurrentThreadId();
  n->log->Add(n->name);
  return 0;
}

TEST(TimeoutTest, FiresOnceAfterItsInterval) {
  Watchdog dog;
  Log log;
  Named a{&log, 'a'};
  Timeout t;
  const auto start = std::chrono::steady_clock::now();
  t.Create(Record, &a, 40, false);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(39));
  log.changed.TimedWait(100);
  EXPECT_EQ(log.Order(), "a");
}

TEST(TimeoutTest, EqualDeadlinesFireInReverseOrderOfCreation) {
  Watchdog dog;
  ScopedTickSource fake(FakeTick);
  g_fake_tick = 1000;
  Log log;
  Named a{&log, 'a'}, b{&log, 'b'}, c{&log, 'c'};
  Timeout ta, tb, tc;
  ta.Create(Record, &a, 50, false);
  tb.Create(Record, &b, 50, false);
  g_fake_tick = 1010;
  tc.Create(Record, &c, 40, false);  // the same deadline, armed later
  g_fake_tick = 1050;
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_EQ(log.Order(), "cba");
}

TEST(TimeoutTest, AShorterNewTimeoutBecomesTheHead) {
  Watchdog dog;
  ScopedTickSource fake(FakeTick);
  g_fake_tick = 5000;
  Log log;
  Named slow{&log, 's'}, quick{&log, 'q'};
  Timeout ts, tq;
  ts.Create(Record, &slow, 100000, false);  // the monitor sleeps for this one...
  tq.Create(Record, &quick, 20, false);      // ...until this one wakes it
  g_fake_tick = 5020;
  ASSERT_TRUE(log.WaitFor(1));  // a monitor still sleeping for the slow one would fail here
  EXPECT_EQ(log.Order(), "q");
}

TEST(TimeoutTest, ACancelledTimeoutNeverFires) {
  Watchdog dog;
  ScopedTickSource fake(FakeTick);
  g_fake_tick = 0;
  Log log;
  Named cancelled{&log, 'x'}, later{&log, 'l'};
  Timeout tx, tl;
  tx.Create(Record, &cancelled, 10, false);
  tl.Create(Record, &later, 20, false);
  tx.Cancel();
  g_fake_tick = 20;
  ASSERT_TRUE(log.WaitFor(1));  // the later one fired, so the cancelled one's time has passed
  EXPECT_EQ(log.Order(), "l");
}

TEST(TimeoutTest, DeadlinesAcrossTheTickWrap) {
  Watchdog dog;
  ScopedTickSource fake(FakeTick);
  Log log;
  Named before{&log, 'b'}, after{&log, 'a'};
  Timeout tb, ta;
  g_fake_tick = 0xFFFFFFF0u;
  tb.Create(Record, &before, 100, false);  // due at 0x54 after the wrap
  g_fake_tick = 0x10;
  ta.Create(Record, &after, 0x10, false);  // due at 0x20: earlier, though armed later
  g_fake_tick = 0x20;
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(log.Order(), "a");
  g_fake_tick = 0x53;
  log.changed.TimedWait(50);
  EXPECT_EQ(log.Order(), "a");
  g_fake_tick = 0x54;
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_EQ(log.Order(), "ab");
}

// An expiry that arms another time-out a tick later.
struct Chain {
  Log* log;
  Named next;
  Timeout next_timeout;
};
int32_t ArmNext(void* raw) {
  auto* chain = static_cast<Chain*>(raw);
  chain->log->Add('a');
  g_fake_tick = g_fake_tick.load() + 1;
  chain->next_timeout.Create(Record, &chain->next, 50, false);
  return 0;
}

TEST(TimeoutTest, ATimeoutArmedDuringAnExpiryWaitsItsFullInterval) {
  Watchdog dog;
  ScopedTickSource fake(FakeTick);
  g_fake_tick = 100;
  Log log;
  Chain chain{&log, {&log, 'b'}, {}};
  Timeout first;
  first.Create(ArmNext, &chain, 10, false);
  g_fake_tick = 110;
  ASSERT_TRUE(log.WaitFor(1));
  log.changed.TimedWait(100);
  EXPECT_EQ(log.Order(), "a") << "armed at 111 for 50 ms, it is not due at 111";
  g_fake_tick = 161;
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_EQ(log.Order(), "ab");
  chain.next_timeout.Release();
}

TEST(TimeoutTest, ExpiresAfterItsIntervalWhenTheTickWrapsMeanwhile) {
  Watchdog dog;
  ScopedTickSource wrapping(OffsetTick);
  g_tick_offset = 0;
  g_tick_offset = 0xFFFFFFFFu - OffsetTick() - 20;  // wraps 20 ms from now
  Log log;
  Named a{&log, 'a'};
  Timeout t;
  const auto start = std::chrono::steady_clock::now();
  t.Create(Record, &a, 80, false);
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(79));
}

TEST(TimeoutTest, AsynchronousExpiryRunsOnItsOwnThread) {
  Watchdog dog;
  Log log;
  Event gate(true, false);
  struct Slow {
    Named named;
    Event* gate;
  } slow{{&log, 's'}, &gate};
  Named quick{&log, 'q'};
  auto wait_for_gate = [](void* raw) -> int32_t {
    auto* s = static_cast<Slow*>(raw);
    Record(&s->named);
    return s->gate->TimedWait(10000) ? 0 : -1;
  };
  Timeout ts, tq;
  ts.Create(wait_for_gate, &slow, 10, true);
  tq.Create(Record, &quick, 60, false);
  // The slow expiry holds its thread until the quick one has fired on the monitor thread.
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_NE(slow.named.thread_id.load(), quick.thread_id.load());
  gate.Set();
  ts.Cancel();  // waits for the running expiry
}

// Pooled threads made while this is installed wait for g_start_gate before they run.
Event g_thread_created(true, false);
Event g_start_gate(true, false);
struct Deferred {
  void* (*entry)(void*);
  void* argument;
};
void* DeferredEntry(void* raw) {
  Deferred d = *static_cast<Deferred*>(raw);
  delete static_cast<Deferred*>(raw);
  g_start_gate.TimedWait(10000);
  return d.entry(d.argument);
}
int DeferredStart(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* argument) {
  const int rc = pthread_create(thread, attributes, DeferredEntry, new Deferred{entry, argument});
  g_thread_created.Set();
  return rc;
}

int32_t Increment(void* raw) {
  ++*static_cast<std::atomic<int>*>(raw);
  return 0;
}

TEST(TimeoutTest, CancelBeforeTheAsynchronousExpiryRunsPreventsTheCall) {
  Watchdog dog(std::chrono::seconds(60));
  ScopedTickSource fake(FakeTick);
  g_fake_tick = 0;
  std::atomic<int> keep_calls{0};
  Timeout keep;
  keep.Create(Increment, &keep_calls, 0xFFFFFF, false);  // the monitor exists from here on

  // Lent idle workers wait for `hold`, so that the asynchronous expiry needs a new thread, which
  // DeferredStart holds back. Workers of earlier tests may still park themselves meanwhile; an
  // attempt whose expiry got one of them is cancelled and repeated.
  Event hold(true, false);
  std::vector<ThreadAccessorPtr> lent;
  auto wait_for_hold = [](void* raw) -> int32_t { return static_cast<Event*>(raw)->TimedWait(20000) ? 0 : -1; };
  struct Cleanup {
    Event& hold;
    std::vector<ThreadAccessorPtr>& lent;
    ThreadStartRoutine previous = GetThreadStartRoutine();
    ~Cleanup() {
      SetThreadStartRoutine(previous);
      g_start_gate.Set();
      hold.Set();
      for (auto& a : lent) EXPECT_TRUE(a->TimedWait(20000));
    }
  } cleanup{hold, lent};

  g_start_gate.Reset();  // a repeated run finds it open
  bool deferred = false;
  for (int attempt = 0; attempt < 20 && !deferred; ++attempt) {
    while (PooledIdleCount() > 0) lent.push_back(StartPooledThread(wait_for_hold, &hold, kPriorityNormal));
    std::atomic<int> calls{0};
    Timeout t;
    g_thread_created.Reset();
    SetThreadStartRoutine(DeferredStart);
    g_fake_tick = attempt * 100;
    t.Create(Increment, &calls, 10, true);
    g_fake_tick = attempt * 100 + 10;
    deferred = g_thread_created.TimedWait(1000);  // the monitor started the expiry's thread
    SetThreadStartRoutine(cleanup.previous);
    t.Cancel();  // the expiry's thread is held back: too early for it
    if (!deferred) continue;
    g_start_gate.Set();
    // A wrong call would come within moments; the time-out stays alive while we look.
    for (int i = 0; i < 20 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls.load(), 0);
    t.Cancel();  // waits, should the call run after all
  }
  EXPECT_TRUE(deferred) << "no attempt got a new thread for the expiry";
  EXPECT_EQ(keep_calls.load(), 0);
}

// A time-out whose expiry lets go of the last holder of itself.
Timeout* g_self_releasing = nullptr;
int32_t ReleaseSelf(void* raw) {
  g_self_releasing->Release();
  static_cast<Event*>(raw)->Set();
  return 0;
}

TEST(TimeoutTest, TheLastTimeoutEndingInItsOwnExpiryEndsTheMonitor) {
  Watchdog dog;
  Event fired(true, false);
  g_self_releasing = new Timeout;
  g_self_releasing->Create(ReleaseSelf, &fired, 10, false);
  ASSERT_TRUE(fired.TimedWait(10000));
  delete g_self_releasing;

  Log log;  // a new monitor serves the next time-out
  Named a{&log, 'a'};
  Timeout t;
  t.Create(Record, &a, 10, false);
  ASSERT_TRUE(log.WaitFor(1));
}

}  // namespace
}  // namespace Common
