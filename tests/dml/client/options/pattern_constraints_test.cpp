// Malformed constraints and trait names no store knows are refused before any store reads; sound
// ones, the shapes the item tree and the join layer build included, pass.
#include "dml/client/options/pattern_constraints.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "dml/dml_error.h"
#include "dml/support/dml_fixtures.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/copy_unit.h"

namespace {

using namespace Por::Testing;
using namespace DmlTest;

Common::Error Check(UnitPtr pattern) {
  return Dml::CheckPatternConstraints(Dml::ReportSpecification(Share(std::move(pattern)), nullptr, F()));
}

UnitPtr On(const char* name, UnitPtr value) { return Comp({{name, std::move(value)}}); }

TEST(PatternConstraints, SoundPatternsPass) {
  UnitPtr pairs = Arr({});
  Append(*pairs, Comp({{"first", Str(u"From")}, {"second", DW(1)}}));
  Append(*pairs, Comp({{"first", Str(u"To")}, {"second", DW(5)}}));
  UnitPtr alternatives = Arr({});
  Append(*alternatives, On("s", Str(u"a")));
  Append(*alternatives, On("n", With(DW(0), "Greater", DW(1))));
  const struct {
    const char* name;
    UnitPtr pattern;
  } cases[] = {
      {"empty", Comp({})},
      {"a value", On("n", DW(1))},
      {"comparisons", On("n", With(With(SQW(0), "Greater", SQW(-1)), "LessEqual", SQW(9)))},
      {"a composite compared", On("c", With(Comp({}), "Less", Comp({{"k", DW(1)}})))},
      {"a range", On("n", With(DW(1), "Between", Comp({{"From", DW(0)}, {"To", DW(3)}})))},
      {"a range of pairs", On("n", With(DW(1), "Between", std::move(pairs)))},
      {"a list of other types", On("n", With(Nil(), "ValueIn", Arr({Str(u"x"), DW(1)})))},
      {"like", On("s", With(Str(u""), "Like", Str(u"a%")))},
      {"array traits", On("a", With(With(Arr({}), "IncludedInArray", DW(1)), "ValueIncludedInArray", DW(2)))},
      {"equality of the unit's type", On("ID", With(Comp({}), "EqualValue", Comp({{"k", DW(1)}})))},
      {"a key marked as the object's id", With(With(GuidU(Common::Guid()), "PrimaryKey", Nil()), "ObjectID", Nil())},
      {"or", With(Comp({}), "Or", std::move(alternatives))},
      {"or that is no array", With(Comp({}), "Or", DW(1))},
      {"not", On("s", With(Str(u""), "Not", Str(u"a")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Common::Error error = Check(Por::Util::CopyUnit(*c.pattern, F()));
    EXPECT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
  }
}

TEST(PatternConstraints, MalformedConstraintsAreNamed) {
  UnitPtr alternatives = Arr({});
  Append(*alternatives, On("s", Str(u"a")));
  Append(*alternatives, On("s", With(DW(0), "Like", Str(u"a%"))));
  const struct {
    const char* name;
    UnitPtr pattern;
    const char* where;
  } cases[] = {
      {"a list that is no array", On("n", With(DW(1), "ValueIn", DW(1))), "n^ValueIn"},
      {"in over a scalar", On("n", With(DW(1), "In", DW(1))), "n^In"},
      {"a bound of another type", Comp({{"c", Comp({{"n", With(DW(1), "Greater", Str(u"a"))}})}}), "c.n^Greater"},
      {"a Nil compared", On("n", With(Nil(), "Less", DW(2))), "n^Less"},
      {"a Nil bound", On("n", With(DW(1), "GreaterEqual", Nil())), "n^GreaterEqual"},
      {"a range without From", On("n", With(DW(1), "Between", Comp({{"To", DW(3)}}))), "n^Between"},
      {"a range of two types", On("n", With(DW(1), "Between", Comp({{"From", DW(0)}, {"To", SDW(3)}}))),
       "n^Between"},
      {"like over a number", On("s", With(Str(u""), "Like", DW(1))), "s^Like"},
      {"like on a number", On("n", With(DW(0), "Like", Str(u"1%"))), "n^Like"},
      {"an array trait on a scalar", On("n", With(DW(0), "ValueIncludedInArray", DW(0))),
       "n^ValueIncludedInArray"},
      {"inside or", With(Comp({}), "Or", std::move(alternatives)), "^Or.s^Like"},
      {"inside not", On("n", With(DW(0), "Not", With(DW(0), "Less", Str(u"x")))), "n^Not^Less"},
      {"equality of another type", On("ID", With(GuidU(Common::Guid()), "EqualValue", Comp({{"k", DW(1)}}))),
       "ID^EqualValue"},
      {"equality of a Nil unit", On("n", With(Nil(), "EqualValue", DW(1))), "n^EqualValue"},
      {"an unknown trait", On("s", With(Str(u""), "Shiny", DW(1))), "s^Shiny"},
      {"an unknown trait on the root", With(Comp({}), "Shiny", Nil()), "^Shiny"},
      {"an id mark below the root", On("ID", With(DW(1), "ObjectID", Nil())), "ID^ObjectID"},
      {"inside a type's value", With(Comp({}), "Is", With(Str(u"T"), "Shiny", Nil())), "^Is^Shiny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Common::Error error = Check(Por::Util::CopyUnit(*c.pattern, F()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error.GetCode(), Dml::ErrorCode::kInvalidRequest);
    ASSERT_TRUE(error.GetCause());
    EXPECT_EQ(error.GetCause().GetCode(), Dml::ErrorCode::kInvalidRequest);
    EXPECT_NE(Common::ToUtf8(Common::Error::ToText(error.GetCause())).find(std::string("'") + c.where + "'"),
              std::string::npos)
        << Common::ToUtf8(Common::Error::ToText(error.GetCause()));
    // An unknown name carries the matcher's own error below.
    const std::string where = c.where;
    const bool unknown = where.find("Shiny") != std::string::npos || where.find("ObjectID") != std::string::npos;
    const Common::Error below = error.GetCause().GetCause();
    EXPECT_EQ(below ? below.GetCode() : 0u, unknown ? Por::ErrorCode::kPattern : 0u);
  }
}

TEST(PatternConstraints, PatternsDeeperThanUnitsMayNestAreRefused) {
  UnitPtr deepest = DW(1);
  for (uint32_t level = 1; level < Por::kMaxUnitNesting; ++level) deepest = Comp({{"c", std::move(deepest)}});
  EXPECT_FALSE(Check(Por::Util::CopyUnit(*deepest, F())));
  EXPECT_TRUE(Check(Comp({{"c", std::move(deepest)}})));
}

}  // namespace
