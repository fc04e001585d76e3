// Base objects, unit path cursors, sort keys and found paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "common/text.h"
#include "por/base_object.h"
#include "por/module_error.h"
#include "por/object_properties.h"
#include "por/unit_value.h"
#include "por/util/path_cursor.h"
#include "por/util/properties.h"
#include "por/util/paths.h"
#include "por/util/search.h"
#include "por/util/sort_keys.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;
using Common::WString;

template <class F>
Common::Error Raises(uint32_t code, F f) {
  try {
    f();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), code) << Common::ToUtf8(e.GetText());
    return e;
  }
  ADD_FAILURE() << "no error, expected " << std::hex << code;
  return {};
}

const WString kUninitialized = u"POR: There was an attempt to access an uninitialized object.";

TEST(BaseObject, DefaultObjectReportsUninitializedFields) {
  BaseObject object;
  for (auto call : std::vector<std::function<void()>>{
           [&] { object.GetOwner(); }, [&] { object.GetUnit(); }, [&] { object.GetFactory(); },
           [&] { object.GetSharedUnit(); }, [&] { object.CreateUnit(); }}) {
    EXPECT_EQ(Raises(0xFA0001, call).GetText(), kUninitialized);
  }
  EXPECT_EQ(&object.GetErrorHandler(), &GetThrowingErrorHandler());
  EXPECT_EQ(Raises(0xFA0001, [&] { object.GetDescription(); }).GetText(), u"POR: An internal error has occurred.");

  BaseObject factory_only(BaseObjectState(nullptr, nullptr, &F()));
  EXPECT_EQ(Raises(0xFA0001, [&] { factory_only.CreateUnit(); }).GetText(), kUninitialized);
}

TEST(BaseObject, UnitsCopiesSharingAndDescription) {
  BaseObject object(BaseObjectState(*Comp({{"a", DW(1)}}), &F()));
  UnitPtr first = object.CreateUnit(), second = object.CreateUnit();
  EXPECT_NE(first.get(), second.get());
  EXPECT_TRUE(Util::UnitsEqual(*first, *second));
  EXPECT_NE(first.get(), &object.GetUnit());

  // A nested object shares the tree; its shared unit keeps the tree alive after everyone else.
  Construction::Unit* a = Util::FindConstructionUnitByPath(u".a", object.GetUnit());
  auto nested = std::make_unique<BaseObject>(BaseObjectState(object.GetOwner(), a, &object.GetFactory()));
  std::shared_ptr<Construction::Unit> shared = nested->GetSharedUnit();
  std::weak_ptr<Construction::Unit> root = object.GetOwner();
  nested.reset();
  object.Assign(BaseObject());
  EXPECT_FALSE(root.expired());
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(*shared), 1u);
  shared.reset();
  EXPECT_TRUE(root.expired());

  static UnitPtr description = Comp({{"d", Nil()}});
  object.SetDescriptionAccessor([](const BaseObject&) -> const View::Unit& { return *description; });
  EXPECT_EQ(&object.GetDescription(), description.get());
}

TEST(BaseObject, ThrowingHandlerAndNilTraits) {
  BaseObject object(BaseObjectState(Comp({}), &F(), nullptr));
  ErrorHandler& handler = object.GetErrorHandler();
  EXPECT_EQ(Raises(0xFA000D, [&] { handler.MissingField("x"); }).GetText(), u"POR: Property 'x' cannot be found.");
  EXPECT_EQ(Raises(0xFA000A, [&] { handler.TypeMismatch("x", 13, 6); }).GetText(),
            u"POR: There is a mismatch in object property 'x'. Expected property type is 'string', actual property "
            u"type is 'dword'.");
  Common::Error invalid = Raises(0xFA0001, [&] { handler.InvalidValue("x", Common::Error::Create(1, 0xFA0042)); });
  EXPECT_EQ(invalid.GetText(), u"POR: Property 'x' processing error has occurred.");
  EXPECT_EQ(invalid.GetCause().GetCode(), 0xFA0042u);

  UnitPtr unit = Comp({{"p", With(With(DW(1), "Nil", Nil()), "Nil", DW(0))}, {"q", DW(2)}});
  EXPECT_FALSE(BaseObject::IsValueSet(View::UnitLocator(*unit).Child("p")));
  EXPECT_FALSE(BaseObject::IsValueSet(View::UnitLocator(*unit).Child("absent")));
  EXPECT_TRUE(BaseObject::IsValueSet(View::UnitLocator(*unit).Child("q")));
  Util::ClearPropertyNilTrait(*unit, "p");  // both "Nil" traits go
  Util::ClearPropertyNilTrait(*unit, "absent");
  EXPECT_TRUE(BaseObject::IsValueSet(View::UnitLocator(*unit).Child("p")));
  EXPECT_FALSE(Util::HasTraits(Util::GetUnitByPath(u".p", *unit)));
}

TEST(BaseObject, PropertySetters) {
  struct {
    const char* name;
    UnitPtr old_value;  // null: no such property
    UnitPtr value;      // null: none given
    UnitPtr expected;
  } cases[] = {
      {"old marks stay, IsEmpty goes", With(With(Nil(), "PrimaryKey", Nil()), "IsEmpty", Nil()), DW(1),
       With(DW(1), "PrimaryKey", Nil())},
      {"the value's own IsEmpty goes too", nullptr, With(With(Comp({{"a", DW(1)}}), "IsEmpty", Nil()), "Is", Str(u"T")),
       With(Comp({{"a", DW(1)}}), "Is", Str(u"T"))},
      {"no value: an empty composite", With(Str(u"x"), "Measure", Str(u"byte")), nullptr,
       With(Comp({}), "Measure", Str(u"byte"))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitPtr object = Comp({{"other", DW(0)}});
    if (c.old_value) Set(*object, "p", std::move(c.old_value));
    Modification::SetPropertySievingIsEmpty(c.value.get(), *object, "p", F());
    EXPECT_TRUE(Util::UnitsEqual(*object, *Comp({{"other", DW(0)}, {"p", std::move(c.expected)}})));
  }
  // A GUID replaces the old value with its traits.
  Common::Guid id;
  id.data1 = 3;
  UnitPtr object = Comp({{"ID", With(Str(u"x"), "PrimaryKey", Nil())}});
  Modification::SetGuidProperty(id, *object, "ID", F());
  EXPECT_TRUE(Util::UnitsEqual(*object, *Comp({{"ID", GuidU(id)}})));
}

TEST(UnitPathCursor, BuildsATreeByPaths) {
  Util::UnitPathCursor root(F());
  std::shared_ptr<Construction::Unit> fresh = root.GetShared();
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(Util::UnitsEqual(*fresh, *Comp({})));
  EXPECT_EQ(root.Child("ID").GetShared(), nullptr);  // never set

  // The activity-history pattern: a child property, the type trait of the root.
  root.Child("ID").Set(Str(u"id-1"));
  root.Traits().Trait("Is").AddString(u"Tol::History");
  root.Traits().Trait("Is").AddString(u"Tol::History");  // an equal trait is not added twice
  root.Traits().Trait("Is").AddString(u"Other");
  UnitPtr expected = With(With(Comp({{"ID", Str(u"id-1")}}), "Is", Str(u"Tol::History")), "Is", Str(u"Other"));
  EXPECT_TRUE(Util::UnitsEqual(*root.GetShared(), *expected));

  // Paths and names address units alike; a dotted name is one property.
  root.Child(".a.b").Set(DW(1));
  EXPECT_EQ(root.Child("a").Child("b").GetShared().get(), root.Child(".a.b").GetShared().get());
  EXPECT_EQ(root.Append(u"a.b").GetShared().get(), root.Child(".a.b").GetShared().get());
  root.Child("a.b").Set(DW(2));
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(Util::GetUnitByPath(u".a..b", *root.GetShared())), 2u);
  EXPECT_EQ(root.Child("a.b").GetPath(), u".a..b");

  // Names holding "^" and trait steps are read as the cursor's own token path.
  root.Child("x^y").Set(DW(4));
  EXPECT_EQ(root.Child("x^y").GetPath(), u".x^^y");
  EXPECT_NE(Util::FindProperty(*root.GetShared(), "x^y"), nullptr);
  EXPECT_EQ(Util::FindProperty(*root.GetShared(), "x^^y"), nullptr);
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(*root.Child("x^y").GetShared()), 4u);
  root.Child("^k").Child("p").Set(DW(5));
  EXPECT_TRUE(Util::UnitsEqual(Util::GetUniqueTraitValue(*root.GetShared(), "k"), *Comp({{"p", DW(5)}})));
  root.Child("^k").Set(DW(6));  // replaces the trait's value
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(Util::GetUniqueTraitValue(*root.GetShared(), "k")), 6u);
  Raises(0xFA0001, [&] { root.Child("^k").Child("p").Set(DW(7)); });  // 6 holds no properties

  // Setting the root replaces it for this cursor; earlier children keep the old root.
  Util::UnitPathCursor child = root.Child("ID");
  root.Set(Comp({{"other", DW(3)}}));
  EXPECT_EQ(root.Child("ID").GetShared(), nullptr);
  EXPECT_NE(child.GetShared(), nullptr);
  root.Traits().Trait("T").AddString(u"x");  // the traits follow the current root
  EXPECT_TRUE(Util::HasTraitWithStringValue(*root.GetShared(), "T", u"x"));

  Common::Error e = Raises(0xFA0001, [&] { root.Child("nothing").Traits().Trait("Is").AddString(u"x"); });
  EXPECT_EQ(e.GetText(), u"POR: Trait 'Is' can't be found at '.nothing'.");
  Util::UnitPathCursor empty = root;
  empty.Set(nullptr);
  e = Raises(0xFA0001, [&] { empty.Traits().Trait("Is").Resolve(); });
  EXPECT_EQ(e.GetText(), u"POR: Can't access trait 'Is' because of empty unit at path ''.");
  EXPECT_EQ(empty.GetShared(), nullptr);
}

TEST(SortKeys, CompareByKeys) {
  UnitPtr none = Comp({});
  UnitPtr n1 = Comp({{"n", DW(1)}, {"b", DW(9)}});
  UnitPtr n2 = Comp({{"n", DW(2)}});
  std::vector<Util::SortKey> ascending = {{u".n", false}};
  std::vector<Util::SortKey> descending = {{u".n", true}};
  EXPECT_EQ(Util::CompareByKeys(*none, *n1, ascending), -1);  // a missing key sorts first
  EXPECT_EQ(Util::CompareByKeys(*n1, *n2, ascending), -1);
  EXPECT_EQ(Util::CompareByKeys(*none, *n1, descending), 1);
  EXPECT_EQ(Util::CompareByKeys(*n2, *n1, descending), -1);
  EXPECT_EQ(Util::CompareByKeys(*none, *none, ascending), 0);

  UnitPtr a1b2 = Comp({{"a", DW(1)}, {"b", DW(2)}});
  UnitPtr a1b1 = Comp({{"a", DW(1)}, {"b", DW(1)}});
  UnitPtr a0b9 = Comp({{"a", DW(0)}, {"b", DW(9)}});
  std::vector<Util::SortKey> two = {{u".a", false}, {u".b", false}};
  EXPECT_EQ(Util::CompareByKeys(*a1b2, *a1b1, two), 1);  // equal in a, ordered by b
  EXPECT_EQ(Util::CompareByKeys(*a0b9, *a1b1, two), -1);

  std::vector<std::shared_ptr<const View::Unit>> objects = {
      std::shared_ptr<const View::Unit>(Comp({{"a", DW(2)}, {"b", DW(1)}})), nullptr,
      std::shared_ptr<const View::Unit>(Comp({{"a", DW(1)}, {"b", DW(5)}})),
      std::shared_ptr<const View::Unit>(Comp({{"b", DW(0)}}))};
  std::sort(objects.begin(), objects.end(), [&](const auto& x, const auto& y) { return Util::SortKeyLess(x, y, two); });
  EXPECT_EQ(objects[0], nullptr);
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(Util::GetUnitByPath(u".b", *objects[1])), 0u);
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(Util::GetUnitByPath(u".a", *objects[2])), 1u);
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(Util::GetUnitByPath(u".a", *objects[3])), 2u);
}

TEST(SortKeys, FindUnitPath) {
  auto is_one = MakeProcessor<const View::Unit>([](const View::Unit& unit) { return Util::UnitsEqual(unit, *DW(1)); });
  UnitPtr tree = Comp({{"a", Comp({{"x.y", DW(1)}})}, {"b", DW(2)}});
  EXPECT_EQ(Util::FindUnitPath(*tree, is_one), u".a.x..y");
  EXPECT_EQ(Util::FindUnitByPath(Util::FindUnitPath(*tree, is_one), *tree), Util::FindUnitByPath(u".a.x..y", *tree));
  UnitPtr in_array = Comp({{"list", Arr({DW(0), DW(1)})}});
  EXPECT_EQ(Util::FindUnitPath(*in_array, is_one), u".list.1");
  UnitPtr no_match = Comp({{"b", DW(2)}});
  EXPECT_EQ(Util::FindUnitPath(*no_match, is_one), u"");
  UnitPtr root_match = DW(1);
  EXPECT_EQ(Util::FindUnitPath(*root_match, is_one), u"");
  // The shallowest match wins: y (depth 1) before x (depth 2).
  UnitPtr shallow = Comp({{"a", Comp({{"x", DW(1)}})}, {"b", DW(1)}});
  EXPECT_EQ(Util::FindUnitPath(*shallow, is_one), u".b");

  // The path of the level walk: property steps only, arrays add none.
  EXPECT_EQ(Util::FindPathByLevels(*tree, is_one), u".a.x..y");
  EXPECT_EQ(Util::FindPathByLevels(*in_array, is_one), u".list");
  UnitPtr deep_in_array = Comp({{"l", Arr({Comp({{"q", DW(2)}}), Comp({{"k", DW(1)}})})}});
  EXPECT_EQ(Util::FindPathByLevels(*deep_in_array, is_one), u".l.k");
  EXPECT_EQ(Util::FindPathByLevels(*no_match, is_one), u"");
  EXPECT_EQ(Util::FindPathByLevels(*root_match, is_one), u"");
  EXPECT_EQ(Util::FindPathByLevels(*shallow, is_one), u".b");
}

// Objects of another shape sort as lacking the key, whether the path meets a scalar or Nil.
TEST(SortKeys, PathsThroughScalarsSortAsMissing) {
  UnitPtr scalar = Comp({{"a", DW(7)}});
  UnitPtr nil = Comp({{"a", Nil()}});
  UnitPtr keyed = Comp({{"a", Comp({{"b", DW(1)}})}});
  std::vector<Util::SortingSpec> key = {{u".a.b", false, 6}};
  EXPECT_EQ(Util::CompareByKeys(*scalar, *keyed, key), -1);
  EXPECT_EQ(Util::CompareByKeys(*keyed, *nil, key), 1);
  EXPECT_EQ(Util::CompareByKeys(*scalar, *nil, key), 0);
  EXPECT_EQ(Util::FindUnitAlongPath(u".a.b", *scalar), nullptr);
}

}  // namespace
}  // namespace Por
