#include "common/recursive_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/sync.h"
#include "watchdog.h"

namespace Common {
namespace {

using TestSupport::Watchdog;

// Used by a dynamic initializer that runs before the mutex's own definition below is reached: a
// mutex with constructor work would be reset afterwards and lose the hold taken here.
extern RecursiveMutex g_static_mutex;
const bool g_held_early = [] {
  g_static_mutex.Lock();
  return true;
}();
RecursiveMutex g_static_mutex;

TEST(RecursiveMutexTest, WorksAsAStaticBeforeConstructorsRun) {
  ASSERT_TRUE(g_held_early);
  static bool first_run = true;  // a repeated run no longer finds the early hold
  if (first_run) {
    first_run = false;
    EXPECT_EQ(g_static_mutex.LockCount(), 1);
    g_static_mutex.Lock();  // the main thread ran the initializer, so it is the owner
    EXPECT_EQ(g_static_mutex.LockCount(), 2);
    g_static_mutex.Unlock();
    g_static_mutex.Unlock();
  }
  EXPECT_EQ(g_static_mutex.LockCount(), 0);
}

TEST(RecursiveMutexTest, UncontendedNestingMakesNoEvent) {
  RecursiveMutex m;
  m.Lock();
  m.Lock();
  EXPECT_EQ(m.LockCount(), 2);
  m.Unlock();
  m.Unlock();
  EXPECT_EQ(m.LockCount(), 0);
  EXPECT_FALSE(m.HasEvent());
}

TEST(RecursiveMutexTest, ASecondThreadWaitsThenOwns) {
  Watchdog dog;
  RecursiveMutex m;
  m.Lock();
  m.Lock();
  std::atomic<int> stage{0};
  std::thread other([&] {
    stage = 1;
    m.Lock();
    stage = 2;
    m.Lock();  // recursion works for the new owner
    m.Unlock();
    m.Unlock();
  });
  while (m.LockCount() < 3) std::this_thread::yield();  // the other thread is inside Lock
  EXPECT_EQ(stage.load(), 1);
  m.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 1) << "acquired before the last Unlock";
  m.Unlock();
  other.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(m.LockCount(), 0);
  EXPECT_TRUE(m.HasEvent());
  m.LockAndCloseEvent();
}

TEST(RecursiveMutexTest, ExcludesUnderContention) {
  Watchdog dog;
  RecursiveMutex m;
  long counter = 0;  // plain on purpose: only the mutex protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        RecursiveMutex::ScopedLock outer(&m);
        RecursiveMutex::ScopedLock inner(&m);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 5000);
  EXPECT_EQ(m.LockCount(), 0);
  m.LockAndCloseEvent();
  EXPECT_FALSE(m.HasEvent());
}

TEST(RecursiveMutexTest, CloseWhenIdleKeepsWorking) {
  Watchdog dog;
  RecursiveMutex m;
  {
    m.Lock();
    std::thread other([&] {
      m.Lock();
      m.Unlock();
    });
    while (m.LockCount() < 2) std::this_thread::yield();
    m.Unlock();
    other.join();
  }
  ASSERT_TRUE(m.HasEvent());
  m.LockAndCloseEvent();
  EXPECT_FALSE(m.HasEvent());

  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        RecursiveMutex::ScopedLock hold(&m);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 5000);
  m.Lock();  // uncontended: closes whatever event the contention left
  m.Unlock();
  EXPECT_FALSE(m.HasEvent());
}

}  // namespace
}  // namespace Common
