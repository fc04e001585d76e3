// Trait and property operations, array and map access, tree search and assignment.
#include <gtest/gtest.h>

#include "por/module_error.h"
#include "por/unit_value.h"
#include "por/value_type_index.h"
#include "por/util/arrays.h"
#include "por/util/copy_unit.h"
#include "por/util/assign.h"
#include "por/util/properties.h"
#include "por/util/search.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

template <class F>
uint32_t CodeOf(F f) {
  try {
    f();
  } catch (const Common::Error& e) {
    return e.GetCode();
  }
  return 0;
}

TEST(TraitOperations, Queries) {
  UnitPtr unit = With(With(DW(1), "t", DW(1)), "t", DW(2));
  EXPECT_TRUE(Util::HasTraits(*unit));
  EXPECT_FALSE(Util::HasTraits(*DW(1)));
  EXPECT_TRUE(Util::HasTrait(*unit, NameRef("t")));
  EXPECT_FALSE(Util::HasTrait(*unit, NameRef("u")));
  EXPECT_FALSE(Util::HasSingleTrait(*unit));
  EXPECT_TRUE(Util::HasSingleTrait(*With(Nil(), "t", Nil())));
  // Value equality: the trait value's own traits do not count.
  UnitPtr nested = With(Nil(), "t", With(DW(5), "inner", Nil()));
  EXPECT_TRUE(Util::HasTraitWithValue(*nested, NameRef("t"), *DW(5)));
  EXPECT_FALSE(Util::HasTraitWithValue(*nested, NameRef("t"), *QW(5)));
  UnitPtr is = With(Nil(), "Is", Str(u"X"));
  EXPECT_TRUE(Util::HasTraitWithStringValue(*is, NameRef("Is"), u"X"));
  EXPECT_FALSE(Util::HasTraitWithStringValue(*is, NameRef("Is"), u"Y"));
}

TEST(TraitOperations, UniqueTraits) {
  UnitPtr twice = With(With(Nil(), "t", DW(1)), "t", With(DW(1), "x", Nil()));  // values differ in traits only
  EXPECT_EQ(CodeOf([&] { Util::FindUniqueTraitValue(*twice, NameRef("t")); }), 0xFA001Cu);
  EXPECT_EQ(Util::FindUniqueTraitValue(*twice, NameRef("absent")), nullptr);
  try {
    Util::GetUniqueTraitValue(*twice, NameRef("absent"));
    FAIL();
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetCode(), 0xFA001Du);
    EXPECT_EQ(e.GetText(), u"POR: Trait 'absent' cannot be found.");
  }
  UnitPtr once = With(Nil(), "Is", Str(u"v"));
  EXPECT_EQ(Util::GetUnitValue<Common::WString>(Util::GetUniqueTraitValue(*once, NameRef("Is"))), u"v");
}

TEST(TraitOperations, DeepSearchFollowsPropertiesOnly) {
  UnitPtr unit = Comp({{"a", Comp({{"b", With(DW(1), "deep", Nil())}})}, {"list", Arr({With(DW(1), "inarray", Nil())})}});
  EXPECT_TRUE(Util::HasTraitDeep(*unit, NameRef("deep")));
  EXPECT_FALSE(Util::HasTraitDeep(*unit, NameRef("inarray")));
  UnitPtr in_trait_value = With(Nil(), "t", With(Nil(), "hidden", Nil()));
  EXPECT_FALSE(Util::HasTraitDeep(*in_trait_value, NameRef("hidden")));
}

TEST(TraitOperations, Changes) {
  UnitPtr unit = Nil();
  Util::AddFlagTrait(*unit, NameRef("f"), F());
  Util::AddTraitCopy(*unit, NameRef("t"), *DW(3), F());
  Util::AddTrait(*unit, NameRef("t"), DW(3), F());  // an exact duplicate is dropped
  EXPECT_EQ(TraitList(*unit).size(), 2u);
  EXPECT_EQ(Util::RemoveTraits(*unit, NameRef("t")), 1u);

  UnitPtr source = With(With(Nil(), "Is", Str(u"X")), "Other", Nil());
  UnitPtr same = With(Nil(), "Is", Str(u"X"));
  Util::ApplySourceTraits(*source, *same, F());
  EXPECT_EQ(TraitList(*same).size(), 2u);
  UnitPtr different = With(Nil(), "Is", Str(u"Y"));
  Util::ApplySourceTraits(*source, *different, F());
  EXPECT_EQ(TraitList(*different).size(), 3u);  // Is=X, Is=Y, Other
  UnitPtr copy = Nil();
  Util::CopyTraits(*source, *copy, F());
  EXPECT_TRUE(Util::TraitsEqual(*copy, *source));
}

TEST(PropertyOperations, LookupsAndErrors) {
  UnitPtr unit = Comp({{"a", Comp({{"b", DW(1)}, {"c", DW(2)}})}, {"d", Arr({Comp({{"x", Nil()}})})}});
  EXPECT_NE(Util::FindProperty(*unit, NameRef("a")), nullptr);
  EXPECT_EQ(Util::FindProperty(*unit, NameRef("z")), nullptr);
  EXPECT_EQ(Util::FindPropertyIn(nullptr, NameRef("a")), nullptr);
  EXPECT_EQ(CodeOf([&] { Util::GetProperty(*unit, NameRef("z")); }), 0xFA000Du);
  EXPECT_EQ(CodeOf([&] { Util::FindProperty(*Str(u"s"), NameRef("a")); }), 0xFA000Au);
  EXPECT_EQ(CodeOf([&] { Util::HasSingleProperty(*Str(u"s")); }), 0xFA000Au);
  EXPECT_FALSE(Util::HasProperties(*Str(u"s")));
  EXPECT_FALSE(Util::HasProperties(*Comp({})));
  EXPECT_FALSE(Util::HasSingleProperty(*Comp({})));
  EXPECT_FALSE(Util::HasSingleProperty(*unit));
  EXPECT_TRUE(Util::HasSingleProperty(*Comp({{"only", Nil()}})));
  EXPECT_EQ(Util::CountProperties(*unit), 4u);  // a, b, c, d: array elements are not entered
  EXPECT_EQ(Util::CountProperties(*DW(1)), 0u);
  int seen = 0;
  auto count = MakeProcessor<const View::Property>([&](const View::Property&) { return ++seen, false; });
  Util::EnumerateProperties(*DW(1), count);
  EXPECT_EQ(seen, 0);
}

TEST(PropertyOperations, Changes) {
  UnitPtr unit = Comp({{"a", DW(1)}});
  Util::AddProperty(*unit, NameRef("a"), DW(2), F());  // replaces
  Util::AddPropertyCopy(*unit, NameRef("b"), *Str(u"x"), F());
  EXPECT_TRUE(Util::UnitsEqual(*unit, *Comp({{"a", DW(2)}, {"b", Str(u"x")}})));
  Util::RemoveProperty(*unit, NameRef("absent"));
  Util::RemoveProperty(*unit, NameRef("b"));
  Util::AddFlagTraitToProperty(*unit, NameRef("a"), NameRef("flag"), F());
  EXPECT_TRUE(Util::PropertyHasTrait(CompositeOf(*unit), NameRef("a"), NameRef("flag")));
  EXPECT_EQ(CodeOf([&] { Util::AddFlagTraitToProperty(*unit, NameRef("zz"), NameRef("flag"), F()); }), 0xFA000Du);
  UnitPtr scalar = DW(1);
  EXPECT_EQ(CodeOf([&] { Util::AddProperty(*scalar, NameRef("a"), DW(2), F()); }), 0xFA000Au);

  Util::SetNilProperty(CompositeOf(*unit), NameRef("n"), F());
  EXPECT_NE(Util::FindProperty(*unit, NameRef("n")), nullptr);
  EXPECT_TRUE(Util::IsComposite(*Util::CopyCompositeOrNew(nullptr, F())));
  EXPECT_EQ(CodeOf([&] { Util::CopyCompositeOrNew(scalar.get(), F()); }), 0xFA000Au);
  EXPECT_TRUE(Util::UnitsEqual(*Util::CopyCompositeOrNew(unit.get(), F()), *unit));
}

TEST(ArrayOperations, AccessAndMembership) {
  UnitPtr array = Arr({DW(1), With(DW(2), "t", Nil())});
  EXPECT_EQ(Util::GetArraySize(*array), 2u);
  EXPECT_EQ(Util::GetArraySize(*Str(u"s")), 0u);
  EXPECT_EQ(Util::GetArrayElement(*Str(u"s"), 0), nullptr);
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(*Util::GetArrayElement(*array, 1)), 2u);
  EXPECT_EQ(CodeOf([&] { Util::GetArrayElement(*array, 2); }), 0xFA000Fu);
  EXPECT_EQ(CodeOf([&] { Util::GetArrayValue(*Str(u"s")); }), 0xFA000Au);
  EXPECT_TRUE(Util::ArrayContainsValue(*array, *DW(2)));
  EXPECT_FALSE(Util::ArrayContainsUnit(*array, *DW(2)));
  EXPECT_TRUE(Util::ArrayContainsUnit(*array, *With(DW(2), "t", Nil())));

  UnitPtr composite = Comp({{"a", DW(1)}});
  Util::AppendArrayElement(*composite, DW(9));  // not an array: the element is dropped
  EXPECT_TRUE(Util::UnitsEqual(*composite, *Comp({{"a", DW(1)}})));
  Util::AppendArrayElement(*array, DW(3));
  EXPECT_EQ(Util::GetArraySize(*array), 3u);
}

TEST(ArrayOperations, MapLookup) {
  UnitPtr map = Arr({Comp({{"first", Str(u"a")}, {"second", DW(1)}}), Comp({{"first", Str(u"b")}, {"second", DW(2)}}),
                     Comp({{"first", DW(7)}, {"second", DW(3)}}), DW(4)});
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(*Util::FindMapElement(map.get(), NameRef("b"))), 2u);
  EXPECT_EQ(Util::FindMapElement(map.get(), NameRef("c")), nullptr);
  // A "first" that is not a String counts as the empty key.
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(*Util::FindMapElement(map.get(), NameRef(""))), 3u);
  EXPECT_EQ(Util::FindMapElement(nullptr, NameRef("a")), nullptr);
  UnitPtr composite = Comp({{"k", DW(5)}});
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(*Util::FindConstructionMapElement(composite.get(), NameRef("k"))), 5u);
  EXPECT_EQ(Util::FindMapElement(DW(1).get(), NameRef("k")), nullptr);
}

TEST(TreeSearch, ShallowestMatchFirst) {
  // {a: {x}, b: y}: y (depth 1) is found before x (depth 2).
  UnitPtr root = Comp({{"a", Comp({{"x", Str(u"match")}})}, {"b", Str(u"match")}});
  std::vector<const View::Unit*> offered;
  const View::Unit* found = nullptr;
  auto predicate = MakeProcessor<const View::Unit>([&](const View::Unit& unit) {
    offered.push_back(&unit);
    if (Util::GetValueTypeIndex(unit) != Type::kString) return false;
    found = &unit;
    return true;
  });
  Util::SearchUnit(*root, predicate);
  EXPECT_EQ(found, &Util::GetProperty(*root, NameRef("b")).GetUnit());
  EXPECT_EQ(offered.size(), 3u);  // root, then a and b

  // A match inside an array ends the search at once.
  UnitPtr with_array = Arr({Comp({{"deeper", Str(u"late")}}), Str(u"early")});
  found = nullptr;
  offered.clear();
  Util::SearchUnit(*with_array, predicate);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Util::GetUnitValue<Common::WString>(*found), u"early");
  EXPECT_EQ(offered.size(), 3u);

  // No match: every unit is offered once, and the search ends.
  offered.clear();
  found = nullptr;
  Util::SearchUnit(*Comp({{"a", Arr({DW(1), Comp({})})}}), predicate);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(offered.size(), 4u);
}

TEST(TreeSearch, FollowFirstPropertiesAndLazyCopy) {
  UnitPtr root = Comp({{"b", DW(2)}, {"a", Comp({{"z", DW(1)}})}});
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(*Util::FollowFirstProperties(*root)), 1u);
  UnitPtr empty = Comp({});
  EXPECT_EQ(Util::FollowFirstProperties(*empty), empty.get());

  Util::LazyUnitCopy lazy(root.get());
  auto first = lazy.GetCopy(F());
  EXPECT_EQ(first, lazy.GetCopy(F()));
  EXPECT_TRUE(Util::UnitsEqual(*first, *root));
  EXPECT_EQ(Util::LazyUnitCopy().GetCopy(F()), nullptr);
  EXPECT_EQ(CodeOf([] { Util::LazyUnitCopy::Required(nullptr); }), 0xFA001Fu);
}

TEST(Assignment, SameShapeOnly) {
  UnitPtr five = DW(5);
  Util::PerformAssign(*five, *DW(7), F());
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(*five), 7u);
  EXPECT_EQ(CodeOf([&] { Util::PerformAssign(*five, *Word(7), F()); }), 0xFA0011u);
  UnitPtr nil = Nil();
  Util::PerformAssign(*nil, *Nil(), F());
  EXPECT_EQ(CodeOf([&] { Util::PerformAssign(*Str(u"s"), *Nil(), F()); }), 0xFA0011u);

  UnitPtr destination = Comp({{"a", DW(5)}, {"b", DW(6)}});
  Util::PerformAssign(*destination, *Comp({{"a", DW(1)}}), F());
  EXPECT_TRUE(Util::UnitsEqual(*destination, *Comp({{"a", DW(1)}, {"b", DW(6)}})));
  // The whole source is checked first: nothing changes when any part fails.
  UnitPtr before = Comp({{"a", DW(5)}, {"b", DW(6)}});
  UnitPtr target = Comp({{"a", DW(5)}, {"b", DW(6)}});
  EXPECT_EQ(CodeOf([&] { Util::PerformAssign(*target, *Comp({{"a", DW(1)}, {"c", DW(2)}}), F()); }), 0xFA0010u);
  EXPECT_EQ(CodeOf([&] { Util::PerformAssign(*target, *Comp({{"a", DW(1)}, {"b", Str(u"x")}}), F()); }), 0xFA0011u);
  EXPECT_TRUE(Util::UnitsEqual(*target, *before));
}

TEST(Assignment, TraitsAndArrays) {
  UnitPtr source = With(Str(u"v"), "Is", Str(u"X"));
  UnitPtr bare = Str(u"old");
  EXPECT_EQ(CodeOf([&] { Util::PerformAssign(*bare, *source, F()); }), 0xFA0012u);
  UnitPtr richer = With(With(Str(u"old"), "Is", Str(u"X")), "More", Nil());
  Util::PerformAssign(*richer, *source, F());
  EXPECT_EQ(Util::GetUnitValue<Common::WString>(*richer), u"v");
  EXPECT_EQ(TraitList(*richer).size(), 2u);

  UnitPtr five = Arr({DW(1), DW(2), DW(3), DW(4), DW(5)});
  UnitPtr three = Arr({DW(7), With(DW(8), "t", Nil()), DW(9)});
  Util::PerformAssign(*five, *three, F());
  EXPECT_TRUE(Util::UnitsEqual(*five, *three));
  // Element types need not agree: arrays are replaced whole.
  Util::PerformAssign(*five, *Arr({Str(u"s")}), F());
  EXPECT_EQ(Util::GetArraySize(*five), 1u);

  // A unit assigned to itself, or from a part of itself, keeps its elements.
  UnitPtr self = Comp({{"l", Arr({DW(1), Arr({DW(2)})})}});
  UnitPtr copy = Util::CopyUnit(*self, F());
  Util::PerformAssign(*self, *self, F());
  EXPECT_TRUE(Util::UnitsEqual(*self, *copy));
  UnitPtr nested = Arr({Arr({DW(2), DW(3)})});
  Util::PerformAssign(*nested, *Util::GetArrayElement(*nested, 0), F());
  EXPECT_TRUE(Util::UnitsEqual(*nested, *Arr({DW(2), DW(3)})));
}

}  // namespace
}  // namespace Por
