#include "serialization/text_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

size_t PlainReference(const std::string& text) {
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c <= ' ' || c >= 0x80 || c == '<' || c == '&') break;
  }
  return i;
}

size_t RunReference(const std::string& text, uint8_t limit, uint8_t a, uint8_t b, uint8_t c) {
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const auto x = static_cast<uint8_t>(text[i]);
    if (x < limit || x == a || x == b || x == c) break;
  }
  return i;
}

// Every stop byte at every place of texts around the sixteen-byte steps, and bytes next to the
// stops that are no stop: each scanner stops where a byte-at-a-time look does.
TEST(TextScan, StopsWhereAByteAtATimeLookStops) {
  const uint8_t bytes[] = {0x00, 0x01, '\t', '\n', '\r', 0x1F, ' ', '!', '"', '%', '&', '\'', ';', '<', '=',
                           ']',  '^',  0x7E, 0x7F, 0x80, 0xA0, 0xC3, 0xFE, 0xFF};
  struct Run {
    uint8_t limit, a, b, c;
  };
  // Content, a value in double and single quotes, CDATA, and no limit.
  const Run runs[] = {{0x21, '&', '<', '<'}, {0x21, '&', '<', '"'}, {0x21, '&', '<', '\''},
                      {0x20, ']', ']', ']'}, {0x00, '<', '<', '<'}};
  for (size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 47, 64}) {
    for (size_t at = 0; at <= size; ++at) {
      for (uint8_t byte : bytes) {
        std::string text(size, 'Q');
        for (size_t i = 0; i < size; ++i) text[i] = "AZaz09+/=-_.:"[i % 13];
        if (at < size) text[at] = static_cast<char>(byte);
        SCOPED_TRACE("size " + std::to_string(size) + " at " + std::to_string(at) + " byte " +
                     std::to_string(byte));
        const auto* data = reinterpret_cast<const uint8_t*>(text.data());
        ASSERT_EQ(Serialization::PlainRunLength(data, text.size()), PlainReference(text));
        for (const Run& r : runs)
          ASSERT_EQ(Serialization::RunLength(data, text.size(), r.limit, r.a, r.b, r.c),
                    RunReference(text, r.limit, r.a, r.b, r.c));
      }
    }
  }
}

// A scan reads nothing past the size it is given, however the bytes after it look.
TEST(TextScan, ReadsNothingPastTheSize) {
  const std::string text = std::string(40, 'A') + "<&";
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t size = 0; size <= 40; ++size) {
    EXPECT_EQ(Serialization::PlainRunLength(data, size), size);
    EXPECT_EQ(Serialization::RunLength(data, size, 0x21, '&', '<', '<'), size);
  }
}

}  // namespace
