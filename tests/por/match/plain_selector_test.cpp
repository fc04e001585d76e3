#include "por/match/plain_selector.h"

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"
#include "common/text.h"

namespace Por {
namespace Match {
namespace {

int Select(const char16_t* configuration, const std::string& path) {
  RegistryPlainSelector selector(configuration);
  return selector.Select(Flat::RenderedPredicate(path));
}

TEST(PlainSelectorTest, Grammar) {
  struct Case {
    const char16_t* configuration;
    const char* path;
    int code;
  };
  const Case cases[] = {
      {u"", ".State", 3},
      {u"", "", 3},
      {u"no groups at all", ".State", 3},
      {u"Discrete(.State).Continuous(.State)", ".State", 1},
      {u"Continuous(.State)Composite(.State)", ".State", 2},
      {u"Discrete(.State).Composite(.Result)", ".Result", 0},
      {u"Discrete(.State) Composite(.Result)", ".State", 1},
      {u"Composite(.Result)", ".Result.Sub", 3},
      {u"Composite(.Result)", "", 3},
      {u"Discrete()", "", 1},
      {u"Discrete()", ".a", 3},
      {u"Discrete(.a", ".a", 3},
      {u"Discrete(.a&dot;b)", ".a&dot;b", 1},
      {u"Discrete(.a^t)", ".a^t", 1},
      {u"Discrete(.a^t)", ".a.t", 3},
      {u"Composite(.x Discrete(.y)", ".y", 1},  // found by its own scan inside the composite entry
      {u"discrete(.a)", ".a", 3},
      {u"Discrete(.a)Discrete(.a)Discrete(.b)", ".b", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Select(c.configuration, c.path), c.code) << Common::ToUtf8(c.configuration) << " " << c.path;
  }
  // An entry is narrowed to the low bytes of its code units, up to a zero one.
  EXPECT_EQ(Select(u"Discrete(.\u0161)", ".a"), 1);
  EXPECT_EQ(Select(u"Discrete(.a\u0100b)", ".a"), 1);
}

TEST(PlainSelectorTest, MalformedEntriesFailAtConstruction) {
  for (const char16_t* configuration : {u"Discrete(State)", u"Composite(.ok)Continuous(.)", u"Discrete(.a)Discrete(x)"}) {
    try {
      RegistryPlainSelector selector(configuration);
      ADD_FAILURE() << Common::ToUtf8(configuration);
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), 0xFA0001u);
    }
  }
  // "IsTraits" is where a saved registry keeps the type names: no configured property may use it.
  for (const char16_t* configuration : {u"Discrete(.IsTraits)", u"Composite(.a.IsTraits)"}) {
    try {
      RegistryPlainSelector selector(configuration);
      ADD_FAILURE() << Common::ToUtf8(configuration);
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), 0xFA0001u);
      EXPECT_NE(Common::ToUtf8(e.GetText()).find("'IsTraits'"), std::string::npos);
    }
  }
  EXPECT_EQ(Select(u"Discrete(^IsTraits)", "^IsTraits"), 1);  // a trait of that name is no property
  try {
    RegistryPlainSelector selector(u"Continuous(y)Discrete(x)");
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetText(), u"POR: Beginning of unit path 'y' contains an incorrect symbol.");
  }
}

}  // namespace
}  // namespace Match
}  // namespace Por
