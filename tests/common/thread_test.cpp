#include "common/thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "common/identity.h"
#include "common/named_errors.h"
#include "common/sync.h"
#include "common/text.h"
#include "slow_thread_local.h"
#include "watchdog.h"

namespace Common {
namespace {

using TestSupport::TouchSlowToDestroy;
using TestSupport::Watchdog;

// What a test thread saw, and a gate that holds it until the test lets it finish.
struct Probe {
  Event release{true, false};
  Event started{true, false};
  Event finished{true, false};
  Identity identity;
  uint32_t thread_id = 0;
  int nice_value = 0;
  int32_t result = 0;
};

int32_t RunProbe(void* raw) {
  auto* probe = static_cast<Probe*>(raw);
  probe->identity = ThreadIdentity();
  probe->thread_id = CurrentThreadId();
  probe->started.Set();
  if (!probe->release.TimedWait(10000)) return -2;
  errno = 0;
  probe->nice_value = getpriority(PRIO_PROCESS, 0);  // this thread's own value on Linux
  probe->finished.Set();
  return probe->result;
}

TEST(ThreadTest, RunsUnderTheCreatorsIdentity) {
  Watchdog dog;
  const Identity alice = MakeIdentity(1234, {99}, "alice");
  {
    ThreadIdentityScope as_alice(alice);
    Probe probe;
    probe.release.Set();
    Thread thread(RunProbe, &probe);
    EXPECT_EQ(ThreadIdentity(), alice) << "the creator keeps its identity";
    ASSERT_TRUE(thread.TimedWait(10000));
    EXPECT_EQ(probe.identity, alice);
  }
  Probe probe;
  probe.release.Set();
  Thread thread(RunProbe, &probe);
  ASSERT_TRUE(thread.TimedWait(10000));
  EXPECT_EQ(probe.identity, nullptr) << "a creator without a record gives a thread without one";
}

TEST(ThreadTest, WaitIdAndResult) {
  Watchdog dog;
  Probe probe;
  probe.result = 42;
  Thread thread(RunProbe, &probe);
  ASSERT_TRUE(probe.started.TimedWait(10000));
  EXPECT_EQ(thread.GetThreadId(), probe.thread_id);
  EXPECT_NE(thread.GetThreadId(), CurrentThreadId());
  EXPECT_FALSE(thread.TimedWait(0));
  EXPECT_EQ(thread.GetResult(), -1);
  thread.Terminate();  // does nothing: the thread goes on to its normal end
  probe.release.Set();
  ASSERT_TRUE(thread.TimedWait(10000));
  EXPECT_EQ(thread.GetResult(), 42);
  thread.Wait();
}

// A waiter goes on only when nothing of the thread is left to free: a process ending after the
// wait must not find the thread still destroying its thread-local objects.
TEST(ThreadTest, WaitsEndAfterTheThreadLocalObjectsAreDestroyed) {
  Watchdog dog;
  std::atomic<bool> destroyed{false};
  Thread thread(TouchSlowToDestroy, &destroyed);
  thread.Wait();
  EXPECT_TRUE(destroyed.load());
  std::atomic<bool> destroyed_again{false};
  Thread timed(TouchSlowToDestroy, &destroyed_again);
  ASSERT_TRUE(timed.TimedWait(10000));
  EXPECT_TRUE(destroyed_again.load());
}

TEST(ThreadTest, DestroyingTheAccessorLeavesTheThreadRunning) {
  Watchdog dog;
  static Probe& probe = *new Probe;  // outlives the thread, whose accessor is gone
  probe.started.Reset();  // the test may be repeated
  probe.release.Reset();
  probe.finished.Reset();
  probe.result = 7;
  { Thread thread(RunProbe, &probe); }
  ASSERT_TRUE(probe.started.TimedWait(10000));
  probe.release.Set();
  // The thread ends on its own and frees its start block (checked by the sanitizer builds).
  EXPECT_TRUE(probe.finished.TimedWait(10000));
}

TEST(ThreadTest, PriorityLevels) {
  Watchdog dog;
  const int own_nice = getpriority(PRIO_PROCESS, 0);
  Probe probe;
  Thread thread(RunProbe, &probe);
  EXPECT_EQ(thread.GetPriority(), kPriorityNormal);
  thread.SetPriority(7);
  EXPECT_EQ(thread.GetPriority(), kPriorityNormal);
  thread.SetPriority(kPriorityIdle);
  EXPECT_EQ(thread.GetPriority(), kPriorityIdle);
  probe.release.Set();
  ASSERT_TRUE(thread.TimedWait(10000));
  EXPECT_EQ(probe.nice_value, NiceValueOfPriority(kPriorityIdle)) << "applied to that thread only";
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own_nice);
  thread.SetPriority(kPriorityBelowNormal);  // after the end: recorded, applied to nobody
  EXPECT_EQ(thread.GetPriority(), kPriorityBelowNormal);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own_nice);
}

int FailingStart(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(ThreadTest, AFailedStartThrowsAnErrnoRecord) {
  const ThreadStartRoutine previous = SetThreadStartRoutine(FailingStart);
  Probe probe;
  try {
    Thread thread(RunProbe, &probe);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), kErrorThreadCreate);
    EXPECT_EQ(e.GetFieldNames(), "Errno,$module");
    EXPECT_EQ(e.GetNumberField("Errno"), static_cast<uint64_t>(EAGAIN));
    EXPECT_TRUE(e.GetText().empty());
  }
  SetThreadStartRoutine(previous);
  EXPECT_EQ(GetThreadStartRoutine(), &pthread_create);
}

TEST(NamedErrorsTest, KindsAndTheirFields) {
  EXPECT_TRUE(NewErrnoError(1, 0, EINVAL).IsEmpty());
  EXPECT_EQ(NewErrnoError(1, 7, -5).GetNumberField("Errno"), static_cast<uint64_t>(int64_t{-5}));

  const Error token = NewTokenError(1, 0x18, u"cannot open", u"velrun");
  EXPECT_EQ(token.GetFieldNames(), "token,$module");
  EXPECT_EQ(WString(token.GetWideField("token")), u"velrun");
  EXPECT_EQ(token.GetText(), u"cannot open");

  const Error sub = NewTokenError(1, 0x18, u"t", u"a", u"b");
  EXPECT_EQ(sub.GetFieldNames(), "token,subtoken,$module");
  EXPECT_EQ(WString(sub.GetWideField("subtoken")), u"b");
  EXPECT_TRUE(NewTokenError(1, 0, u"t", u"a").IsEmpty());
}

}  // namespace
}  // namespace Common
