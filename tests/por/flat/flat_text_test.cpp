#include "por/flat/flat_text.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "por/flat/predicate_dictionary.h"
#include "por/unit_fixtures.h"

namespace Por {
namespace Flat {
namespace {

using namespace Por::Testing;

std::string Render(const View::Unit& unit, const FlatTextOptions& options = FlatTextOptions()) {
  PredicateDictionary dictionary;
  DictionaryTextSource source(dictionary);
  return Common::ToUtf8(RenderFlatText(unit, options, source, F()));
}

TEST(FlatTextTest, OneLinePerTupleWithNestedBlocks) {
  UnitPtr unit = Comp({{"a", DW(5)}, {"s", Str(u"it's \\")}, {"l", Arr({DW(7)})}});
  EXPECT_EQ(Render(*unit),
            "[\n"
            "    ('.a', 'dword', 5),\n"
            "    ('.l', 'array', [\n"
            "    #0\n"
            "    [\n"
            "        ('', 'dword', 7),\n"
            "    ],\n"
            "    ###\n"
            "    ]),\n"
            "    ('.s', 'string', 'it\\'s \\\\'),\n"
            "]");
  EXPECT_EQ(Render(*Arr({})), "[\n    ('', 'array', []),\n]");
  EXPECT_EQ(Render(*With(DW(1), "t", Comp({{"n", Bool(true)}}))),
            "[\n    ('', 'dword', 1),\n    ('^t', 'complex_trait',\n    [\n        ('.n', 'bool', 1),\n    ]),\n]");
}

TEST(FlatTextTest, AlignIndentAndFilterByLevel) {
  UnitPtr unit = Comp({{"l", Arr({DW(1)})}, {"x", DW(2)}});
  FlatTextOptions options;
  options.align = u"A";
  options.indent = u"I";
  std::vector<std::pair<std::string, uint32_t>> seen;
  options.filter = [&](const std::string& predicate, uint32_t level) {
    seen.emplace_back(predicate, level);
    return predicate != ".x";
  };
  EXPECT_EQ(Render(*unit, options), "A[\nAI('.l', 'array', [\nAI#0\nAI[\nAII('', 'dword', 1),\nAI],\nAI###\nAI]),\nA]");
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{{".l", 0}, {"", 1}, {".x", 0}}));
  options.filter = [](const std::string&, uint32_t) { return false; };
  EXPECT_EQ(Render(*unit, options), "A[\nA]");
}

}  // namespace
}  // namespace Flat
}  // namespace Por
