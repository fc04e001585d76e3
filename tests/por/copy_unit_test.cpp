// Deep copies: values, traits at every depth, independence from the source.
#include <gtest/gtest.h>

#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

TEST(CopyUnit, CopiesEveryShapeDeeply) {
  UnitPtr sources[] = {
      With(With(With(Nil(), "a", DW(1)), "b", Str(u"x")), "c", Nil()),
      Arr({}),
      Comp({}),
      Comp({{"p", With(DW(1), "t", Nil())}, {"q", Arr({Bool(true), With(Comp({{"z", Bytes({1, 2})}}), "u", Dbl(2.5))})}}),
      With(Arr({SQW(-1), QW(2), GuidU({}), Err(0xFA0001)}), "outer", Comp({{"k", Str(u"v")}})),
  };
  for (const UnitPtr& source : sources) {
    UnitPtr copy = Util::CopyUnit(*source, F());
    EXPECT_NE(copy.get(), source.get());
    EXPECT_TRUE(Util::UnitsEqual(*copy, *source));
    EXPECT_EQ(Util::CompareUnits(*copy, *source), 0);
  }
  // Traits of property units stay on the property units.
  UnitPtr copy = Util::CopyUnit(*sources[3], F());
  EXPECT_TRUE(TraitList(*copy).empty());
}

TEST(CopyUnit, CopyIsIndependent) {
  UnitPtr source = Comp({{"a", DW(1)}});
  UnitPtr copy = Util::CopyUnit(*source, F());
  Set(*copy, NameRef("b"), DW(2));
  Trait(*copy, "t", Nil());
  EXPECT_TRUE(Util::UnitsEqual(*source, *Comp({{"a", DW(1)}})));
  EXPECT_FALSE(Util::UnitsEqual(*source, *copy));

  UnitPtr error = Err(0xFA000D, "gone");
  UnitPtr error_copy = Util::CopyUnit(*error, F());
  const Common::Error& a = Util::GetUnitValue<Common::Error>(*error);
  const Common::Error& b = Util::GetUnitValue<Common::Error>(*error_copy);
  EXPECT_NE(a.Record(), b.Record());
  EXPECT_EQ(a.GetText(), b.GetText());
}

TEST(CopyUnit, ValueCopiesLeaveTheOwnTraits) {
  UnitPtr source = With(Comp({{"p", With(DW(1), "inner", Nil())}}), "outer", Nil());
  UnitPtr value = Util::CopyUnitValue(*source, F());
  EXPECT_TRUE(TraitList(*value).empty());
  EXPECT_TRUE(Util::ValuesEqual(*value, *source));  // the property keeps its trait
}

}  // namespace
}  // namespace Por
