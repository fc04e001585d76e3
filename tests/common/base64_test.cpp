#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Common {
namespace {

std::string Decode(const std::string& text) {
  const std::vector<uint8_t> bytes = Base64DecodeText(text);
  return std::string(bytes.begin(), bytes.end());
}

std::string Encode(const std::string& bytes) {
  return Base64EncodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(Encode(""), "");
  EXPECT_EQ(Encode("a"), "YQ==");
  EXPECT_EQ(Encode("ab"), "YWI=");
  EXPECT_EQ(Encode("abc"), "YWJj");
  EXPECT_EQ(Encode(std::string("\xff\xfe\x00\x01", 4)), "//4AAQ==");
}

TEST(Base64, DecodesValidTexts) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"YWJj", "abc"},
      {"YWI=", "ab"},
      {"YQ==", "a"},
      {"YW Jj\r\n", "abc"},        // white space anywhere
      {"\tYQ= =  ", "a"},          // also between and after the padding
      {"YWJjYWJj", "abcabc"},
      {"//4AAQ==", std::string("\xff\xfe\x00\x01", 4)},
      {"YR==", "a"},               // unused low bits are not checked
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
}

TEST(Base64, InvalidTextsGiveNoBytes) {
  for (const char* text : {"YWJjY", "YQ=x", "Y===", "YQ==YQ==", "=AAA", "YW\x0bJj", "YW\fJj", "-_-_", "YW\xc3\xa9Jj",
                           "QQ=", "QQ", "Q", "", "YQ="})
    EXPECT_EQ(Decode(text), "") << text;
}

TEST(Base64, DecoderReportsFailureAndKeepsWithinRoom) {
  const std::string text = "YWJjYW";  // one full group, then a partial one
  std::vector<uint8_t> out(text.size() / 4 * 3);
  EXPECT_EQ(Base64Decode(out.data(), text.data(), text.data() + text.size()), nullptr);
  const std::string padded = "YQ==";
  std::vector<uint8_t> room(3);
  uint8_t* end = Base64Decode(room.data(), padded.data(), padded.data() + padded.size());
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end - room.data(), 1);
}

}  // namespace
}  // namespace Common
