#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/guid.h"

namespace Common {
namespace {

TEST(NumberTextTest, TextToUInt64) {
  struct Case {
    const char* text;
    unsigned radix;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0x1F", 10, true, 31},
      {"0X10", 10, true, 16},
      {"00x10", 10, true, 16},
      {"1Fh", 10, true, 31},
      {"1fH \t", 10, true, 31},
      {" 42 ", 10, true, 42},
      {"18446744073709551615", 10, true, UINT64_MAX},
      {"18446744073709551616", 10, false, 0},  // overflow
      {"4 2", 10, false, 0},
      {"0x", 10, false, 0},
      {"0x1Fh", 10, false, 0},  // 'H' after an 'X' marker
      {"1x2", 10, false, 0},    // 'X' after a non-zero value
      {"0xx1", 10, false, 0},
      {"12h3", 10, false, 0},   // nothing after the 'H' marker
      {"h", 10, false, 0},
      {"1F", 10, false, 0},
      {"-1", 10, false, 0},
      {"", 10, false, 0},
      {"   ", 10, false, 0},
      {"ff", 16, true, 255},
      {"FFFFFFFFFFFFFFFF", 16, true, UINT64_MAX},
      {"10000000000000000", 16, false, 0},
      {"0x10", 16, false, 0},  // markers only with radix 10
      {"1Fh", 16, false, 0},
      {"101", 2, true, 5},
      {"102", 2, false, 0},
      {"z", 36, true, 35},
  };
  for (const Case& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(TextToUInt64(value, c.text, c.radix), c.ok) << c.text << " radix " << c.radix;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    const WString wide(c.text, c.text + std::strlen(c.text));
    uint64_t wide_value = 0;
    EXPECT_EQ(WideTextToUInt64(wide_value, wide.c_str(), c.radix), c.ok) << c.text;
    EXPECT_EQ(wide_value, value) << c.text;
  }
  uint64_t value = 7;
  EXPECT_FALSE(TextToUInt64(value, nullptr, 10));
  EXPECT_FALSE(WideTextToUInt64(value, u"1\uFF11", 10));  // a full-width digit is no digit
  EXPECT_FALSE(WideTextToUInt64(value, u"\u0131", 10));   // nor is a character whose low byte is one
}

TEST(NumberTextTest, UInt32ToDecimal) {
  struct Case {
    uint32_t value;
    unsigned flags;
    const char* text;
  } cases[] = {
      {0, 0, "0"},
      {42, 0, "42"},
      {1000000000, 0, "1000000000"},
      {4294967295u, 0, "4294967295"},
      {0, kDecimalBlankPadded, "         0"},
      {42, kDecimalBlankPadded, "        42"},
      {4294967295u, kDecimalBlankPadded, "4294967295"},
  };
  for (const Case& c : cases) {
    for (unsigned terminate : {0u, kDecimalTerminated}) {
      char narrow[12];
      std::memset(narrow, '#', sizeof narrow);
      char* end = UInt32ToDecimalA(narrow, c.value, c.flags | terminate);
      EXPECT_EQ(std::string(narrow, end), c.text);
      EXPECT_EQ(*end, terminate ? '\0' : '#');

      WChar wide[12];
      WChar* wend = UInt32ToDecimal(wide, c.value, c.flags | terminate);
      EXPECT_EQ(WString(wide, wend), WString(c.text, c.text + std::strlen(c.text)));
    }
  }
}

TEST(NumberTextTest, SmallParsers) {
  uint64_t u64 = 9;
  ParseUInt64("abc", 3, u64);
  EXPECT_EQ(u64, 0u);
  ParseUInt64("123", 2, u64);
  EXPECT_EQ(u64, 12u);
  ParseUInt64("12\0" "3", 4, u64);
  EXPECT_EQ(u64, 12u);
  ParseUInt64("-1", 2, u64);  // the C library's conversion: wraps
  EXPECT_EQ(u64, UINT64_MAX);
  const std::string long_text = std::string(60, '0') + "12345";  // 65 bytes: the last two are cut
  ParseUInt64(long_text.c_str(), long_text.size(), u64);
  EXPECT_EQ(u64, 123u);

  int64_t i64 = 0;
  ParseInt64(" -42x", 5, i64);
  EXPECT_EQ(i64, -42);
  uint8_t u8 = 0;
  ParseUInt8("257", 3, u8);
  EXPECT_EQ(u8, 1);
  int8_t i8 = 0;
  ParseInt8("300", 3, i8);
  EXPECT_EQ(i8, 44);
  uint16_t u16 = 0;
  ParseUInt16("65537", 5, u16);
  EXPECT_EQ(u16, 1);
  int16_t i16 = 0;
  ParseInt16("-32769", 6, i16);
  EXPECT_EQ(i16, 32767);
  uint32_t u32 = 0;
  ParseUInt32("4294967297", 10, u32);
  EXPECT_EQ(u32, 1u);
  int32_t i32 = 0;
  ParseInt32("-5", 2, i32);
  EXPECT_EQ(i32, -5);

  bool flag = true;
  ParseBool("0", 1, flag);
  EXPECT_FALSE(flag);
  ParseBool("2", 1, flag);
  EXPECT_TRUE(flag);
  ParseBool("", 0, flag);
  EXPECT_FALSE(flag);

  double d = 7;
  ParseDouble("x", 1, d);
  EXPECT_EQ(d, 7);
  ParseDouble("  -2.5e3xyz", 11, d);
  EXPECT_EQ(d, -2500);

  Guid g;
  ParseGuid("01234567-89AB-CDEF-0123-456789ABCDEF", 36, g);
  EXPECT_EQ(Guid::ToString(g), "01234567-89AB-CDEF-0123-456789ABCDEF");
  ParseGuid("01234567-89AB-CDEF-0123-456789ABCDEF", 30, g);  // cut: fails, unchanged
  EXPECT_EQ(Guid::ToString(g), "01234567-89AB-CDEF-0123-456789ABCDEF");

  WideToUInt64(u"123", u64);
  EXPECT_EQ(u64, 123u);
  WideToUInt64(u"1\u01312", u64);  // the text ends at a character above U+00FF
  EXPECT_EQ(u64, 1u);
  WideToUInt32(u"4294967297", u32);
  EXPECT_EQ(u32, 1u);
}

}  // namespace
}  // namespace Common
