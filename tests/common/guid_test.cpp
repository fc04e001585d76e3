#include "common/guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "common/random.h"

namespace Common {
namespace {

const char kText[] = "01234567-89AB-CDEF-0123-456789ABCDEF";

Guid Sample() {
  Guid g;
  g.data1 = 0x01234567;
  g.data2 = 0x89AB;
  g.data3 = 0xCDEF;
  const uint8_t tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::memcpy(g.data4, tail, 8);
  return g;
}

TEST(GuidTest, TextFormAndStorage) {
  const Guid g = Sample();
  EXPECT_EQ(Guid::ToString(g), kText);
  EXPECT_EQ(GuidToWString(g), u"01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(Guid::Format(nullptr, g), nullptr);

  uint8_t bytes[16];
  g.ToBytes(bytes);
  const uint8_t expected[16] = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
  EXPECT_EQ(Guid::FromBytes(bytes), g);
}

TEST(GuidTest, LenientParse) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {kText, true},
      {"01234567-89ab-cdef-0123-456789abcdef", true},
      {"01234567-89AB-CDEF-0123-456789ABCDEF trailing", true},  // the rest is not looked at
      {"{01234567-89AB-CDEF-0123-456789ABCDEF}", false},
      {"01234567 89AB CDEF 0123 456789ABCDEF", false},
      {"01234567-89AB-CDEF-0123-456789ABCD", false},
      {"0123456G-89AB-CDEF-0123-456789ABCDEF", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    Guid g;
    EXPECT_EQ(Guid::Parse(g, c.text), c.ok) << (c.text ? c.text : "null");
    if (c.ok) {
      EXPECT_EQ(g, Sample()) << c.text;
    }
  }
}

// Forms other than the usual one read as the scanf format reads them.
TEST(GuidTest, LenientFormsReadAsBefore) {
  Guid g;
  ASSERT_TRUE(Guid::Parse(g, " 1234567-89ab-CDEF-0123-456789abcdef"));
  EXPECT_EQ(g.data1, 0x1234567u);
  EXPECT_EQ(g.data2, 0x89ABu);
  EXPECT_EQ(g.data4[7], 0xEFu);
  ASSERT_TRUE(Guid::Parse(g, "1-2-3-0405-060708090A0B"));
  EXPECT_EQ(g.data1, 1u);
  EXPECT_EQ(g.data3, 3u);
  EXPECT_EQ(g.data4[0], 4u);
  EXPECT_EQ(g.data4[7], 0x0Bu);
  ASSERT_TRUE(Guid::Parse(g, "FFFFFFFF-FFFF-ffff-FFFF-FFFFFFFFFFFF"));
  EXPECT_EQ(g.data1, 0xFFFFFFFFu);
  EXPECT_EQ(g.data3, 0xFFFFu);
}

TEST(GuidTest, ShapeCheck) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {kText, true},
      {"{01234567-89AB-CDEF-0123-456789ABCDEF}", true},
      {"01234567 89AB CDEF 0123 456789ABCDEF", true},
      {"ZZZZZZZZ-89AB-CDEF-0123-456789ABCDEF", true},  // letters, not only hex digits
      {"01234567-89AB-CDEF-0123-456789ABCDEF ", false},
      {"{01234567-89AB-CDEF-0123-456789ABCDEF", false},
      {"{01234567-89AB-CDEF-0123-456789ABCDEF}x", false},
      {"01234567_89AB-CDEF-0123-456789ABCDEF", false},
      {"01234567-89AB-CDEF-0123-456789ABCDE", false},
      {"0123456.-89AB-CDEF-0123-456789ABCDEF", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsGuidText(c.text), c.ok) << (c.text ? c.text : "null");
}

TEST(GuidTest, StrictConversion) {
  EXPECT_EQ(TextToGuid(std::string("01234567-89ab-cdef-0123-456789abcdef")), Sample());
  EXPECT_EQ(TextToGuid(WString(u"01234567-89AB-CDEF-0123-456789ABCDEF")), Sample());

  auto failure = [](const char* text) {
    try {
      TextToGuid(std::string(text));
    } catch (const Error& error) {
      return error;
    }
    return Error();
  };
  // A shape failure, then parse failures that pass the shape check.
  const char* bad[] = {"not a guid", "{01234567-89AB-CDEF-0123-456789ABCDEF}",
                       "01234567 89AB CDEF 0123 456789ABCDEF", "ZZZZZZZZ-89AB-CDEF-0123-456789ABCDEF",
                       "0x234567-89AB-CDEF-0123-456789ABCDEF", "01234567-0x9B-CDEF-0123-456789ABCDEF",
                       "01234567-89AB-CDEF-0x23-456789ABCDEF"};
  for (const char* text : bad) {
    const Error error = failure(text);
    EXPECT_EQ(error.GetCode(), 0xE60005u) << text;
    EXPECT_EQ(error.GetText(), u"Failed to convert string '" + WidenBytes(text) + u"' to GUID.");
  }
  EXPECT_NE(failure(bad[0]).GetLineTag(), failure(bad[1]).GetLineTag());
}

TEST(GuidTest, Ordering) {
  auto make = [](uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b8, uint8_t b15) {
    Guid g;
    g.data1 = d1;
    g.data2 = d2;
    g.data3 = d3;
    g.data4[0] = b8;
    g.data4[7] = b15;
    return g;
  };
  // Each pair in order; the later group or byte loses to an earlier difference.
  const Guid ordered[] = {
      make(0x00000001, 0xFFFF, 0xFFFF, 0xFF, 0xFF), make(0x7FFFFFFF, 0, 0, 0, 0),
      make(0x80000000, 0x0001, 0xFFFF, 0xFF, 0xFF), make(0x80000000, 0x8000, 0, 0, 0),
      make(0x80000000, 0x8000, 0x0001, 0xFF, 0xFF), make(0x80000000, 0x8000, 0x8000, 0x00, 0xFF),
      make(0x80000000, 0x8000, 0x8000, 0x01, 0x00), make(0x80000000, 0x8000, 0x8000, 0x01, 0x80),
  };
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(Guid::Compare(ordered[i], ordered[i + 1])) << i;
    EXPECT_FALSE(Guid::Compare(ordered[i + 1], ordered[i])) << i;
    EXPECT_FALSE(Guid::Compare(ordered[i], ordered[i])) << i;
  }
}

TEST(GuidTest, GenerateMakesVersion4) {
  Guid previous;
  for (int i = 0; i < 200; ++i) {
    Guid g;
    ASSERT_TRUE(Guid::Generate(g, 0));
    const std::string text = Guid::ToString(g);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_NE(g, previous);
    previous = g;
  }
  Guid untouched = Sample();
  EXPECT_FALSE(Guid::Generate(untouched, 1));
  EXPECT_EQ(untouched, Sample());
}

// A random source that is interrupted once, then hands out three bytes per call.
int g_calls = 0;
ssize_t SlowSource(void* buffer, size_t length) {
  if (g_calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  const size_t n = std::min<size_t>(length, 3);
  std::memset(buffer, 0xA5, n);
  return static_cast<ssize_t>(n);
}
ssize_t FailingSource(void*, size_t) {
  errno = ENOSYS;
  return -1;
}

TEST(RandomTest, RetriesInterruptsAndShortReadsAndFailsWithoutFallback) {
  uint8_t buffer[16] = {};
  SetRandomSourceForTesting(&SlowSource);
  EXPECT_TRUE(GenerateRandom(buffer, sizeof buffer, false));
  EXPECT_EQ(g_calls, 1 + 6);
  EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == 0xA5; }));

  SetRandomSourceForTesting(&FailingSource);
  EXPECT_FALSE(GenerateRandom(buffer, sizeof buffer, false));
  EXPECT_FALSE(GenerateRandom(buffer, sizeof buffer, true));
  Guid g = Sample();
  EXPECT_FALSE(Guid::Generate(g, 0));
  EXPECT_EQ(g, Sample());

  SetRandomSourceForTesting(nullptr);
  EXPECT_TRUE(GenerateRandom(buffer, sizeof buffer));
  EXPECT_TRUE(GenerateRandom(buffer, 0));
}

}  // namespace
}  // namespace Common
