// The time stamp of the checkpoint log lines.
#include <gtest/gtest.h>

#include <regex>

#include "data/time_literal.h"

namespace {

Common::DateTime At(uint16_t day, uint16_t hour, Common::DateTime::Kind kind) {
  return Common::DateTime({2015, 2, 3, day, hour, 5, 3, 7}, kind);
}

TEST(TimeLiteralTest, OffsetInWholeHours) {
  const auto local = At(11, 10, Common::DateTime::kLocal);
  EXPECT_EQ(Data::FormatTimeLiteral(local, At(11, 7, Common::DateTime::kUtc)), "2015-02-11T10:05:03.007+0300");
  EXPECT_EQ(Data::FormatTimeLiteral(local, At(11, 10, Common::DateTime::kUtc)), "2015-02-11T10:05:03.007Z");
  EXPECT_EQ(Data::FormatTimeLiteral(local, At(11, 15, Common::DateTime::kUtc)), "2015-02-11T10:05:03.007-0500");
  // Across midnight the hours wrap: 01:00 local is 23:00 UTC of the day before.
  EXPECT_EQ(Data::FormatTimeLiteral(At(11, 1, Common::DateTime::kLocal), At(10, 23, Common::DateTime::kUtc)),
            "2015-02-11T01:05:03.007+0200");
  EXPECT_EQ(Data::FormatTimeLiteral(At(11, 23, Common::DateTime::kLocal), At(12, 4, Common::DateTime::kUtc)),
            "2015-02-11T23:05:03.007-0500");
  EXPECT_TRUE(std::regex_match(Data::CurrentTimeLiteral(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d{4}|Z))")));
}

}  // namespace
