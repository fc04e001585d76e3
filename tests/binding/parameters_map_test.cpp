#include "binding/parameters_map.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "binding/operational_context.h"
#include "connectivity/operational_context_slot.h"

namespace {

using Binding::ParametersMap;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A block around a packet text (with the byte-order mark).
std::vector<uint8_t> Block(const std::string& xml) {
  const std::string packet = "\xEF\xBB\xBF<XML_SERIALIZER>" + xml + "</XML_SERIALIZER>";
  std::vector<uint8_t> out = {static_cast<uint8_t>(packet.size()), static_cast<uint8_t>(packet.size() >> 8), 0, 0};
  out.insert(out.end(), packet.begin(), packet.end());
  return out;
}

std::string Item(const std::string& first, const std::string& second) {
  return "<item><first>" + first + "</first><second>" + second + "</second></item>";
}

TEST(ParametersMap, EmptyMapBlockIsExact) {
  std::vector<uint8_t> block{1, 2, 3};
  Binding::WriteParametersMap(ParametersMap(), block);
  std::vector<uint8_t> expected = {0x4E, 0, 0, 0, 0xEF, 0xBB, 0xBF};
  const std::vector<uint8_t> xml = Bytes("<XML_SERIALIZER><ParametersMap><map></map></ParametersMap></XML_SERIALIZER>");
  expected.insert(expected.end(), xml.begin(), xml.end());
  EXPECT_EQ(block, expected);
  ASSERT_EQ(block.size(), 82u);

  ParametersMap map{{"old", u"value"}};
  const uint8_t* cursor = block.data();
  uint32_t remaining = static_cast<uint32_t>(block.size());
  EXPECT_TRUE(Binding::ReadParametersMap(cursor, remaining, map));
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(cursor, block.data() + 82);
  EXPECT_EQ(remaining, 0u);
}

TEST(ParametersMap, RoundTripInKeyByteOrder) {
  const ParametersMap map{{"b", u"two"},
                          {"a", u"one\nline"},
                          {"\xE9t\xE9", u"Latin-1 key"},
                          {"A", u""},
                          {"ab", u"\u20AC and \U0001F600"},
                          {"z z", u" blanks "}};
  std::vector<uint8_t> block;
  Binding::WriteParametersMap(map, block);
  const std::string text(block.begin() + 4, block.end());
  // Items stand in the keys' unsigned byte order, the Latin-1 key last.
  EXPECT_LT(text.find("<first>A<"), text.find("<first>a<"));
  EXPECT_LT(text.find("<first>a<"), text.find("<first>ab<"));
  EXPECT_LT(text.find("<first>z"), text.find("<first>\xC3\xA9"));
  // A block followed by a body: the cursor stops at the body.
  block.push_back('B');
  ParametersMap back;
  const uint8_t* cursor = block.data();
  uint32_t remaining = static_cast<uint32_t>(block.size());
  EXPECT_TRUE(Binding::ReadParametersMap(cursor, remaining, back));
  EXPECT_EQ(back, map);
  EXPECT_EQ(remaining, 1u);
  EXPECT_EQ(*cursor, 'B');
}

// Blocks as a peer may send them: what the reader answers, what the map holds after, and whether
// the cursor moved past the block.
TEST(ParametersMap, ReaderCases) {
  const ParametersMap old{{"old", u"kept"}};
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    bool ok;
    ParametersMap map;
    bool consumed;
  };
  std::vector<uint8_t> beyond = Block("<ParametersMap><map></map></ParametersMap>");
  beyond[0] += 1;
  const Case cases[] = {
      {"a key above U+00FF is cut to its low byte",
       Block("<ParametersMap><map>" + Item("\xC4\x80k\xE2\x82\xAC", "v") + "</map></ParametersMap>"), true,
       {{std::string("\x00k\xAC", 3), u"v"}}, true},
      {"the first of two equal keys wins",
       Block("<ParametersMap><map>" + Item("k", "first") + Item("k", "second") + "</map></ParametersMap>"), true,
       {{"k", u"first"}}, true},
      {"reading stops at a foreign child",
       Block("<ParametersMap><map>" + Item("a", "1") + "<other/>" + Item("b", "2") + "</map></ParametersMap>"),
       true, {{"a", u"1"}}, true},
      {"an item missing its value fails after the pairs before it",
       Block("<ParametersMap><map>" + Item("a", "1") + "<item><first>b</first></item></map></ParametersMap>"),
       false, {{"a", u"1"}}, true},
      {"no ParametersMap: the map keeps its pairs", Block("<Other/>"), false, old, true},
      {"a packet that is not XML is consumed", {3, 0, 0, 0, 'n', 'o', 't'}, false, old, true},
      {"an empty packet is consumed", {0, 0, 0, 0}, false, old, true},
      {"a short buffer", {3, 0, 0}, false, old, false},
      {"nothing at all", {}, false, old, false},
      {"a length beyond the bytes", beyond, false, old, false},
      {"a length near 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 'x'}, false, old, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParametersMap map = old;
    const uint8_t* cursor = c.block.data();
    uint32_t remaining = static_cast<uint32_t>(c.block.size());
    EXPECT_EQ(Binding::ReadParametersMap(cursor, remaining, map), c.ok);
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(cursor, c.consumed ? c.block.data() + c.block.size() : c.block.data());
    EXPECT_EQ(remaining, c.consumed ? 0u : c.block.size());
  }
}

class FixedContext : public Core::OperationalContext {
 public:
  void GetParameters(Binding::ParametersMap& map) override { map["LogonSessionID"] = u"value"; }
};

TEST(OperationalContext, TheThreadSlot) {
  Core::OperationalContextAccessor* accessor = Core::GetOperationalContextAccessor();
  ASSERT_EQ(accessor, Core::GetOperationalContextAccessor());
  EXPECT_EQ(accessor->GetContext(), nullptr);
  FixedContext context;
  ASSERT_TRUE(Connectivity::SetOperationalContext(&context, Connectivity::kOperationalContextKind));
  EXPECT_EQ(accessor->GetContext(), &context);
  // Each thread has its own slot.
  Core::OperationalContext* other = &context;
  std::thread([&] { other = accessor->GetContext(); }).join();
  EXPECT_EQ(other, nullptr);
  // Another kind is refused and leaves the out value alone.
  EXPECT_FALSE(Connectivity::SetOperationalContext(nullptr, 2));
  Core::OperationalContext* out = &context;
  EXPECT_FALSE(Connectivity::GetOperationalContext(&out, 2));
  EXPECT_FALSE(Connectivity::GetOperationalContext(nullptr, 1));
  EXPECT_EQ(out, &context);
  ASSERT_TRUE(Connectivity::SetOperationalContext(nullptr, Connectivity::kOperationalContextKind));
  EXPECT_EQ(accessor->GetContext(), nullptr);
}

}  // namespace
