// Diff creation: the format's cases, exact comparison where a loose one would lose an update, and
// the builder of state declarations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/text.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/value_type_index.h"
#include "diff_fixtures.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

// --- Creation ------------------------------------------------------------------------------------

struct CreateCase {
  const char* what;
  Make old_unit, new_unit, diff;
};

TEST(CreatePackedDiff, Table) {
  const CreateCase cases[] = {
      {"equal units", [] { return Comp({{"a", With(DW(1), "t", Str(u"x"))}}); },
       [] { return Comp({{"a", With(DW(1), "t", Str(u"x"))}}); },
       [] { return Packed(Flag(Nil(), "EmptyDiff")); }},
      {"dword 5 -> 6", [] { return DW(5); }, [] { return DW(6); }, [] { return Packed(DW(6)); }},
      {"dword 5 -> sdword 5", [] { return DW(5); }, [] { return SDW(5); }, [] { return Packed(SDW(5)); }},
      {"nan -> nan", [] { return Dbl(kNaN); }, [] { return Dbl(kNaN); }, [] { return Packed(Dbl(kNaN)); }},
      {"0.0 -> -0.0", [] { return Dbl(0.0); }, [] { return Dbl(-0.0); }, [] { return Packed(Dbl(-0.0)); }},
      {"0.0 -> 0.0", [] { return Dbl(0.0); }, [] { return Dbl(0.0); }, [] { return Packed(Flag(Nil(), "EmptyDiff")); }},
      {"error text only", [] { return ErrText(0xFA0001, "x"); }, [] { return ErrText(0xFA0001, "y"); },
       [] { return Packed(ErrText(0xFA0001, "y")); }},
      {"same error", [] { return ErrText(0xFA0001, "x"); }, [] { return ErrText(0xFA0001, "x"); },
       [] { return Packed(Flag(Nil(), "EmptyDiff")); }},
      {"{a:1,b:2} -> {a:1,c:3}", [] { return Comp({{"a", DW(1)}, {"b", DW(2)}}); },
       [] { return Comp({{"a", DW(1)}, {"c", DW(3)}}); },
       [] { return Packed(Comp({{"b", Removed()}, {"c", Added(DW(3))}})); }},
      {"nested", [] { return Comp({{"a", Comp({{"x", DW(1)}})}}); }, [] { return Comp({{"a", Comp({{"x", DW(2)}})}}); },
       [] { return Packed(Comp({{"a", Comp({{"x", DW(2)}})}})); }},
      {"added keeps its traits", [] { return Comp({}); }, [] { return Comp({{"n", With(DW(1), "t", DW(2))}}); },
       [] { return Packed(Comp({{"n", Added(With(DW(1), "t", DW(2)))}})); }},
      {"[1,2] -> [1,2,3]", [] { return Arr({DW(1), DW(2)}); }, [] { return With(Arr({DW(1), DW(2), DW(3)}), "s", Nil()); },
       [] {
         return Packed(Flag(Flag(With(Arr({DW(1), DW(2), DW(3)}), "s", Nil()), "FullElementCopy"),
                            "FixedTraitedFullCopy"));
       }},
      {"[1,2] -> [2,1]", [] { return Arr({DW(1), DW(2)}); }, [] { return Arr({DW(2), DW(1)}); },
       [] { return Packed(Flag(Flag(Arr({DW(2), DW(1)}), "FullElementCopy"), "FixedTraitedFullCopy")); }},
      {"array element error text", [] { return Arr({ErrText(5, "x")}); }, [] { return Arr({ErrText(5, "y")}); },
       [] { return Packed(Flag(Flag(Arr({ErrText(5, "y")}), "FullElementCopy"), "FixedTraitedFullCopy")); }},
      {"trait value changed", [] { return With(Comp({}), "T", Str(u"A")); }, [] { return With(Comp({}), "T", Str(u"B")); },
       [] {
         return Packed(With(With(Flag(Comp({}), "TraitsOnlyDiff"), "T", Record(Str(u"A"), nullptr)), "T",
                            Record(nullptr, Str(u"B"))));
       }},
      {"trait error text changed", [] { return With(DW(1), "T", ErrText(5, "x")); },
       [] { return With(DW(1), "T", ErrText(5, "y")); },
       [] {
         return Packed(With(With(Flag(Comp({}), "TraitsOnlyDiff"), "T", Record(ErrText(5, "x"), nullptr)), "T",
                            Record(nullptr, ErrText(5, "y"))));
       }},
      {"value and trait", [] { return With(DW(5), "T", DW(1)); }, [] { return DW(6); },
       [] { return Packed(With(DW(6), "T", Record(DW(1), nullptr))); }},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.what);
    UnitPtr old_unit = c.old_unit(), new_unit = c.new_unit();
    UnitPtr diff = Util::CreatePackedDiff(*old_unit, *new_unit, F());
    ExpectSame(*diff, *c.diff());
  }
  UnitPtr empty = Util::CreatePackedDiff(*DW(1), *DW(1), F());
  EXPECT_TRUE(Util::IsEmptyDiff(*empty));
  EXPECT_EQ(Util::CreateDiffRaw(*DW(1), *DW(1), F()), nullptr);
}

// Composites under "x" below `top`, `levels` units from `top` down, the deepest `bottom`; taken off
// from the bottom up, so that a hostile depth does not recurse in the test.
class Chain {
 public:
  Chain(Construction::Unit& top, uint32_t levels, UnitPtr bottom) {
    Construction::Unit* at = &top;
    levels_.push_back(at);
    for (uint32_t level = 2; level < levels; ++level) {
      UnitPtr next = Comp({});
      Construction::Unit* inner = next.get();
      Set(*at, "x", std::move(next));
      levels_.push_back(at = inner);
    }
    Set(*at, "x", std::move(bottom));
  }
  ~Chain() {
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) Util::RemoveProperty(**level, "x");
  }

 private:
  std::vector<Construction::Unit*> levels_;
};

TEST(CreatePackedDiff, UnitsAndDiffsDeeperThanUnitsMayNestAreRefused) {
  // At the limit: a changed value is a diff of the same depth.
  UnitPtr old_unit = Comp({});
  UnitPtr new_unit = Comp({});
  {
    Chain old_chain(*old_unit, kMaxUnitNesting, DW(1));
    Chain new_chain(*new_unit, kMaxUnitNesting, DW(2));
    EXPECT_FALSE(Util::IsEmptyDiff(*Util::CreatePackedDiff(*old_unit, *new_unit, F())));
  }
  // A trait whose value stands at the limit changed: its record nests below it, and no reader would
  // take that diff back.
  {
    Chain old_chain(*old_unit, kMaxUnitNesting - 1, With(DW(1), "t", DW(1)));
    Chain new_chain(*new_unit, kMaxUnitNesting - 1, With(DW(1), "t", DW(2)));
    try {
      Util::CreatePackedDiff(*old_unit, *new_unit, F());
      ADD_FAILURE() << "made";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), ErrorCode::kGeneral);
    }
  }
  // A hostile depth is refused without walking it to its end.
  for (bool old_deep : {true, false}) {
    Chain old_chain(*old_unit, old_deep ? 100000 : 3, DW(1));
    Chain new_chain(*new_unit, old_deep ? 3 : 100000, DW(2));
    EXPECT_THROW(Util::CreatePackedDiff(*old_unit, *new_unit, F()), Common::Error);
    EXPECT_THROW(Util::CreateDiffRaw(*old_unit, *new_unit, F()), Common::Error);
  }
}

TEST(PackedDiffBuilder, DeclaresStatesAtPaths) {
  Util::PackedDiffBuilder builder(F());
  ExpectSame(*builder.Release(), *Flag(Nil(), "EmptyDiff"));  // no "PackedDiff"

  builder.DeclareState(u".a", *DW(1));
  ExpectSame(*builder.Release(), *Packed(Comp({{"a", Flag(DW(1), "StateDeclaration")}})));

  builder.DeclareState(u".a.b", *DW(3));
  builder.DeclareState(u".a.c", *DW(9));
  builder.DeclareState(u".a.c", *DW(4));  // the later declaration wins
  EXPECT_THROW(builder.DeclareState(u".a.b.x", *DW(5)), Common::Error);  // through a DWord
  EXPECT_THROW(builder.DeclareState(u"bad", *DW(5)), Common::Error);
  UnitPtr diff = builder.Release();  // the failed steps left what was built before them
  ExpectSame(*diff, *Packed(Comp({{"a", Comp({{"b", Flag(DW(3), "StateDeclaration")},
                                              {"c", Flag(DW(4), "StateDeclaration")}})}})));

  Util::PackedDiffBuilder fresh(F());
  EXPECT_THROW(fresh.DeclareState(u".", *DW(1)), Common::Error);
  EXPECT_TRUE(Util::IsEmptyDiff(*fresh.Release()));  // a failed first declaration builds nothing
}

}  // namespace
}  // namespace Por
