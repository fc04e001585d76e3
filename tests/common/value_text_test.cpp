// Value texts: "%g" of doubles without the C library's locale, integer texts, narrowing.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "common/value_text.h"

namespace Common {
namespace {

TEST(ValueText, DoublesAsPrintfG) {
  std::vector<double> values = {0.0,     -0.0,    1.0,    -1.5,   0.1,     1.0 / 3,  123456.0, 1234567.0,
                                999999.5, 999999.4, 1e-4,   1e-5,   0.00012345678, 1e100, -2.5e-300, 5e-324,
                                std::numeric_limits<double>::max(), 100000.0, 1e6, 0.5, 2.0 / 3 * 1e-4};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
    values.push_back(std::ldexp(static_cast<double>(rng() % 2000000) - 1000000, static_cast<int>(rng() % 80) - 40));
  }
  for (double v : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", v);
    EXPECT_EQ(ToString(v), expected) << v;
  }
  EXPECT_EQ(ToString(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(ToString(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(ToString(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(ValueText, DoublesIgnoreTheCLocale) {
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  std::string restore = saved != nullptr ? saved : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale here";
  EXPECT_EQ(ToString(0.25), "0.25");
  std::setlocale(LC_NUMERIC, restore.c_str());
}

TEST(ValueText, IntegersAndNarrowing) {
  EXPECT_EQ(ToString(int64_t{-5}), "-5");
  EXPECT_EQ(ToString(int64_t{INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(ToString(uint64_t{UINT64_MAX}), "18446744073709551615");
  EXPECT_EQ(WStringToNarrow(u"ab\u00E9\u0141c"), "ab\xE9\x41" "c");
  EXPECT_EQ(WStringToNarrow(u"ab\u0100cd"), "ab");  // a low byte of zero ends the text
}

}  // namespace
}  // namespace Common
