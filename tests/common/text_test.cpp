#include "common/text.h"

#include <gtest/gtest.h>

namespace Common {
namespace {

TEST(Utf8Test, DecodeTable) {
  struct Case {
    std::string bytes;
    WString text;
    bool ok;
  };
  const Case cases[] = {
      {"abc", u"abc", true},
      {"\xC3\xA9", u"\u00e9", true},
      {"\xE2\x82\xAC", u"\u20ac", true},
      {"\xF0\x9F\x98\x80", u"\U0001F600", true},
      {std::string("\xC0\x80", 2), WString(1, u'\0'), false},  // overlong: the unit goes out
      {"\x80", u"\ufffd", false},                              // stray continuation
      {"\xE2\x82", u"\ufffd\ufffd", false},                    // cut by the length
      {"\xF4\x90\x80\x80", u"\ufffd", false},                  // above U+10FFFF
      {"\xF0\x8F\xBF\xBF", u"\uffff", false},                  // four-byte form of a BMP value
      {"\xED\xA0\x80", WString(1, 0xD800), true},              // lone surrogate survives
  };
  for (const Case& c : cases) {
    WString out;
    EXPECT_EQ(Utf8ToUtf16(out, c.bytes.data(), c.bytes.size()), c.ok) << c.bytes;
    EXPECT_EQ(out, c.text) << c.bytes;
  }
}

TEST(Utf8Test, EncodeTable) {
  EXPECT_EQ(ToUtf8(WString(1, 0xD800)), "\xED\xA0\x80");
  EXPECT_EQ(ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(ToUtf8(u"a\u00e9\u20ac"), "a\xC3\xA9\xE2\x82\xAC");
  WString low_then_high = {0xDC00, 0xD800};
  EXPECT_EQ(FromUtf8(ToUtf8(low_then_high)), low_then_high);
  // A zero unit ends the conversion.
  const WChar with_zero[] = {u'a', 0, u'b'};
  std::string out;
  Utf16ToUtf8(out, with_zero, 3);
  EXPECT_EQ(out, "a");
}

TEST(Base64Test, Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases)
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size()), c.second);
}

}  // namespace
}  // namespace Common
