#include "common/wait_setting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace Common {
namespace {

constexpr char kName[] = "VELRUN_TEST_WAIT_SETTING_MS";

TEST(WaitSetting, ReadsADecimalValueAndFallsBackOnAnythingElse) {
  const struct {
    const char* value;  // null: unset
    uint32_t expected;
  } cases[] = {
      {nullptr, 77}, {"", 77},          {"300", 300},       {"0", 0},           {"2147483647", 0x7FFFFFFF},
      {"2147483648", 77}, {"12ms", 77}, {"abc", 77},        {"-5", 77},         {"99999999999999999999", 77},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv(kName);
    } else {
      ::setenv(kName, c.value, 1);
    }
    EXPECT_EQ(ReadWaitSetting(kName, 77), c.expected) << (c.value == nullptr ? "(unset)" : c.value);
    // A bound no step could meet is its default.
    EXPECT_EQ(ReadBoundWaitSetting(kName, 77), c.expected == 0 ? 77 : c.expected);
  }
  ::unsetenv(kName);
}

TEST(WaitSetting, ACountIsFromOneToItsMostElseTheFallback) {
  const struct {
    const char* value;  // null: unset
    uint64_t expected;
  } cases[] = {
      {nullptr, 77}, {"", 77},      {"1", 1},     {"1000", 1000}, {"1001", 77}, {"0", 77},
      {"-5", 77},    {" 5", 77},    {"+5", 77},   {"5k", 77},     {"99999999999999999999", 77},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv(kName);
    } else {
      ::setenv(kName, c.value, 1);
    }
    EXPECT_EQ(ReadCountSetting(kName, 77, 1000), c.expected) << (c.value == nullptr ? "(unset)" : c.value);
  }
  ::unsetenv(kName);
}

}  // namespace
}  // namespace Common
