#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Six bits at a time from the bit stream, padded: the narrow and wide encoders must give the same
// text for every twelve-bit half of a group and for every length of tail.
std::string ReferenceBase64(const std::vector<uint8_t>& bytes) {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t bit = 0; bit < 8 * bytes.size(); bit += 6) {
    uint32_t v = 0;
    for (size_t b = bit; b < bit + 6; ++b) {
      const uint32_t set = b < 8 * bytes.size() ? (bytes[b / 8] >> (7 - b % 8)) & 1 : 0;
      v = (v << 1) | set;
    }
    out += alphabet[v];
  }
  while (out.size() % 4 != 0) out += '=';
  return out;
}

TEST(Base64Test, EncodersMatchABitwiseReference) {
  // Group i holds i in its first twelve bits and in its last.
  std::vector<uint8_t> every_half;
  for (uint32_t i = 0; i < 4096; ++i) {
    const uint8_t group[] = {static_cast<uint8_t>(i >> 4), static_cast<uint8_t>(((i & 15) << 4) | (i >> 8)),
                             static_cast<uint8_t>(i)};
    every_half.insert(every_half.end(), group, group + 3);
  }
  // Also one group on, so that every group takes each place of a six-byte step.
  std::vector<std::vector<uint8_t>> inputs = {every_half,
                                              std::vector<uint8_t>(every_half.begin() + 3, every_half.end())};
  uint32_t x = 7;
  for (size_t length = 0; length <= 40; ++length) {
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
    inputs.push_back(bytes);
  }
  for (const std::vector<uint8_t>& bytes : inputs) {
    const std::string expected = ReferenceBase64(bytes);
    EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()), expected) << bytes.size();
    WString wide(expected.size(), u'\0');
    WChar* end = Base64Encode(&wide[0], bytes.data(), bytes.data() + bytes.size());
    EXPECT_EQ(static_cast<size_t>(end - wide.data()), expected.size());
    EXPECT_EQ(ToUtf8(wide), expected) << bytes.size();
  }
}

}  // namespace
}  // namespace Common
