// The hash that agrees with unit equality, and the depth that the nesting limit counts.
#include <gtest/gtest.h>

#include <limits>

#include "por/limits.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_depth.h"
#include "por/util/unit_hash.h"
#include "random_units.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

TEST(HashUnit, EqualUnitsHashAlike) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    UnitPtr left, right;
  };
  Case cases[] = {
      {"traits in another order", With(With(DW(1), "a", Str(u"x")), "b", DW(2)),
       With(With(DW(1), "b", DW(2)), "a", Str(u"x"))},
      {"negative zero", Dbl(-0.0), Dbl(0.0)},
      {"NaN payloads", Dbl(nan), Dbl(-nan)},
      {"errors of one code", Err(0x1FA0400, "one"), Err(0x1FA0400, "two")},
      {"properties added in another order", Comp({{"b", DW(2)}, {"a", Arr({Nil(), Str(u"s")})}}),
       Comp({{"a", Arr({Nil(), Str(u"s")})}, {"b", DW(2)}})},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Util::CompareUnits(*c.left, *c.right), 0) << c.what;
    EXPECT_EQ(Util::HashUnit(*c.left), Util::HashUnit(*c.right)) << c.what;
  }
  // What equality tells apart, the hash does too (for these plain cases).
  EXPECT_NE(Util::HashUnit(*DW(1)), Util::HashUnit(*QW(1)));
  EXPECT_NE(Util::HashUnit(*Arr({DW(1), DW(2)})), Util::HashUnit(*Arr({DW(2), DW(1)})));
  EXPECT_NE(Util::HashUnit(*DW(1)), Util::HashUnit(*With(DW(1), "t", Nil())));
}

TEST(HashUnit, AgreesWithEqualityOnRandomUnits) {
  RandomUnitMaker random(11, true);
  std::vector<UnitPtr> units;
  for (int i = 0; i < 40; ++i) {
    units.push_back(random.Make(2));
    units.push_back(Util::CopyUnit(*units.back(), F()));
  }
  for (const auto& a : units) {
    for (const auto& b : units) {
      if (Util::CompareUnits(*a, *b) == 0) {
        EXPECT_EQ(Util::HashUnit(*a), Util::HashUnit(*b));
      }
    }
  }
}

TEST(UnitDepth, CountsPropertiesElementsAndTraits) {
  EXPECT_EQ(Util::UnitDepth(*DW(1), kMaxUnitNesting), 1u);
  EXPECT_EQ(Util::UnitDepth(*Comp({{"a", Arr({DW(1)})}}), kMaxUnitNesting), 3u);
  EXPECT_EQ(Util::UnitDepth(*With(DW(1), "t", Arr({With(Nil(), "u", DW(2))})), kMaxUnitNesting), 4u);
  UnitPtr deep = DW(1);
  for (int i = 0; i < 20; ++i) deep = Arr({std::move(deep)});
  EXPECT_EQ(Util::UnitDepth(*deep, kMaxUnitNesting), 21u);
  EXPECT_EQ(Util::UnitDepth(*deep, 5), 6u);  // counted no further than the limit + 1
}

}  // namespace
}  // namespace Por
