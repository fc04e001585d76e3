#include "common/tls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "watchdog.h"

namespace Common {
namespace {

using TestSupport::Watchdog;

std::atomic<int> g_first_cleanups{0};
std::atomic<int> g_second_cleanups{0};
std::atomic<void*> g_cleaned_value{nullptr};
std::atomic<uint32_t> g_cleanup_slot{0};
std::atomic<bool> g_value_cleared_before_cleanup{false};

void FirstCleanup(void*) { ++g_first_cleanups; }
void SecondCleanup(void* value) {
  ++g_second_cleanups;
  g_cleaned_value = value;
  g_value_cleared_before_cleanup = TlsGetValue(g_cleanup_slot) == nullptr;
}

TEST(TlsTest, ValuesArePerThread) {
  Watchdog dog;
  const uint32_t slot = TlsAlloc();
  ASSERT_NE(slot, kTlsOutOfIndexes);
  int mine = 1, theirs = 2;
  ASSERT_TRUE(TlsSetValue(slot, &mine));
  std::thread([&] {
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    TlsSetValue(slot, &theirs);
    EXPECT_EQ(TlsGetValue(slot), &theirs);
  }).join();
  EXPECT_EQ(TlsGetValue(slot), &mine);
  EXPECT_TRUE(TlsFree(slot));
}

TEST(TlsTest, OnlyTheLatestCleanupSlotIsCleanedAtThreadExit) {
  Watchdog dog;
  g_first_cleanups = 0;  // the test may be repeated
  g_second_cleanups = 0;
  const uint32_t first = TlsAlloc(FirstCleanup);
  const uint32_t second = TlsAlloc(SecondCleanup);  // replaces the first registration
  ASSERT_NE(second, kTlsOutOfIndexes);
  g_cleanup_slot = second;
  int a = 1, b = 2;
  std::thread([&] {
    TlsSetValue(first, &a);
    TlsSetValue(second, &b);
  }).join();
  EXPECT_EQ(g_first_cleanups.load(), 0);
  EXPECT_EQ(g_second_cleanups.load(), 1);
  EXPECT_EQ(g_cleaned_value.load(), &b);
  EXPECT_TRUE(g_value_cleared_before_cleanup.load());

  std::thread([&] { TlsSetValue(second, nullptr); }).join();
  EXPECT_EQ(g_second_cleanups.load(), 1) << "a null value is not cleaned up";

  EXPECT_TRUE(TlsFree(second));
  const uint32_t reused = TlsAlloc();  // may get the freed key back
  std::thread([&] { TlsSetValue(reused, &b); }).join();
  EXPECT_EQ(g_second_cleanups.load(), 1) << "a freed clean-up slot is no longer cleaned";
  TlsFree(reused);
  TlsFree(first);
}

std::atomic<int> g_low_cleanups{0};
void LowCleanup(void*) { ++g_low_cleanups; }

// The system clears the keys it walks at thread exit in key order: a clean-up slot with a lower
// key than the hidden exit key must still be cleaned.
TEST(TlsTest, ACleanupSlotOlderThanTheExitKeyIsCleaned) {
  Watchdog dog;
  const uint32_t low = TlsAlloc();             // a low key, freed below for the clean-up slot
  TlsFree(TlsAlloc([](void*) {}));             // makes sure the exit key exists, above `low`
  ASSERT_TRUE(TlsFree(low));
  const uint32_t slot = TlsAlloc(LowCleanup);  // takes the freed low key back
  ASSERT_NE(slot, kTlsOutOfIndexes);
  int value = 3;
  std::thread([&] { TlsSetValue(slot, &value); }).join();
  EXPECT_EQ(g_low_cleanups.load(), 1) << "slot " << slot;
  TlsFree(slot);
}

}  // namespace
}  // namespace Common
