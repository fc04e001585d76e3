// The built-in pattern factory: similarity, or the object's key when the pattern carries "ObjectID".
#include "dml/client/options/pattern_factory.h"

#include <gtest/gtest.h>

#include "dml/support/dml_fixtures.h"

namespace {

using namespace Por::Testing;
using namespace DmlTest;

TEST(PatternFactory, MatchesBySimilarityOrByKey) {
  const std::unique_ptr<Dml::PatternFactory> factory = Dml::NewPatternFactory();
  UnitPtr object = KeyedObject(1, {{"kind", Str(u"odd")}});
  struct {
    const char* name;
    UnitPtr pattern;
    bool matches;
  } cases[] = {
      {"similar", Comp({{"kind", Str(u"odd")}}), true},
      {"not similar", Comp({{"kind", Str(u"even")}}), false},
      {"own key", With(KeyOf(1), "ObjectID", Nil()), true},
      {"other key", With(KeyOf(2), "ObjectID", Nil()), false},
      // A composite carrying "ObjectID" is a key, compared whole: a part of the object is not enough.
      {"part as key", With(Comp({{"kind", Str(u"odd")}}), "ObjectID", Nil()), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Dml::ObjectPattern> pattern = factory->Create(Share(std::move(c.pattern)));
    EXPECT_EQ(pattern->Matches(*object), c.matches);
  }
}

// Patterns that admit objects whatever they hold say so; any trait or property means testing.
TEST(PatternFactory, Coverage) {
  using Coverage = Dml::ObjectPattern::Coverage;
  const std::unique_ptr<Dml::PatternFactory> factory = Dml::NewPatternFactory();
  struct {
    const char* name;
    UnitPtr pattern;
    Coverage coverage;
  } cases[] = {
      {"nil", Nil(), Coverage::kEveryObject},
      {"empty composite", Comp({}), Coverage::kEveryComposite},
      {"property", Comp({{"n", Comp({})}}), Coverage::kTested},
      {"nil with a trait", With(Nil(), "Is", Str(u"x")), Coverage::kTested},
      {"composite with a trait", With(Comp({}), "Is", Str(u"x")), Coverage::kTested},
      {"scalar", DW(1), Coverage::kTested},
      {"key", With(KeyOf(1), "ObjectID", Nil()), Coverage::kTested},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(factory->Create(Share(std::move(c.pattern)))->GetCoverage(), c.coverage);
  }
}

}  // namespace
