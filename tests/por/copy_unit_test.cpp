// Deep copies: values, traits at every depth, independence from the source.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "por/in_memory_copy.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_hash.h"
#include "random_units.h"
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

// In-memory copies are built in place; they must equal copies made through the factory calls.
TEST(CopyUnit, InPlaceCopiesEqualFactoryCopies) {
  ForwardingFactory forwarding;
  RandomUnitMaker maker(2024);
  for (int i = 0; i < 300; ++i) {
    UnitPtr source = maker.Make(3);
    UnitPtr by_calls = Util::CopyUnit(*source, forwarding);
    UnitPtr in_place = Util::CopyUnit(*source, F());
    std::shared_ptr<Construction::Unit> shared = Util::CopyUnitShared(*source, F());
    std::shared_ptr<Construction::Unit> compact = CopyToMemoryCompact(*source);
    UnitPtr value = Util::CopyUnitValue(*source, F());
    source.reset();  // the copies share nothing with it
    ASSERT_TRUE(Util::UnitsEqual(*in_place, *by_calls)) << i;
    EXPECT_EQ(Util::CompareUnits(*in_place, *by_calls), 0) << i;
    EXPECT_EQ(Util::HashUnit(*in_place), Util::HashUnit(*by_calls)) << i;
    EXPECT_TRUE(Util::UnitsEqual(*shared, *by_calls)) << i;
    EXPECT_EQ(Util::CompareUnits(*compact, *by_calls), 0) << i;
    EXPECT_TRUE(Util::ValuesEqual(*value, *by_calls)) << i;
    EXPECT_TRUE(TraitList(*value).empty()) << i;
  }
}

// Parts of an in-place copy, or of a compact one (one arena), are changed, replaced and removed like
// any others, and the copy may go on another thread.
TEST(CopyUnit, InPlaceCopiesCanBeChanged) {
  UnitPtr source = Comp({{"a", With(DW(1), "t", Nil())}, {"b", Arr({Str(u"x"), Comp({{"c", Nil()}})})}});
  const UnitPtr expected =
      With(Comp({{"a", Str(u"replaced")}, {"b", Arr({Str(u"x"), Comp({{"c", Nil()}})})}, {"d", DW(4)}}), "u", Nil());
  for (bool compact : {false, true}) {
    std::shared_ptr<Construction::Unit> copy =
        compact ? CopyToMemoryCompact(*source) : std::shared_ptr<Construction::Unit>(Util::CopyUnit(*source, F()));
    Set(*copy, NameRef("a"), Str(u"replaced"));  // the in-place property "a" is destroyed
    Set(*copy, NameRef("d"), DW(4));
    Trait(*copy, "u", Nil());
    UnitPtr nested = Util::CopyUnit(*copy, F());
    EXPECT_TRUE(Util::UnitsEqual(*nested, *expected)) << compact;
    // The copy's last owner lets it go on another thread; a weak owner keeps only the count.
    std::weak_ptr<Construction::Unit> watch = copy;
    std::thread([owned = std::move(copy)]() mutable { owned.reset(); }).join();
    EXPECT_TRUE(watch.expired()) << compact;
  }
}

}  // namespace
}  // namespace Por
