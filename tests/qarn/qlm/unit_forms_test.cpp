#include "qarn/qlm/unit_forms.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/text.h"
#include "dml/support/dml_fixtures.h"
#include "por/unit_fixtures.h"
#include "por/unit_value.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"
#include "qarn/qlm/errors.h"

namespace {

using namespace Por::Testing;
using Qarn::Qlm::ItemKey;
using Qarn::Qlm::ItemKeyTag;
using Qarn::Qlm::ReadOnlyItem;

const char kProjection[] = "4B2A7A93-A44F-4155-BDE3-A023C57C9431";

ItemKey TaggedKey(const Common::WString& local_id) {
  ItemKey key(local_id, "file");
  key.AddTag(ItemKeyTag(Qarn::Qlm::ProjectionTagId, "web"));
  key.AddTag(ItemKeyTag(Qarn::Qlm::MarkerTagId, ""));
  return key;
}

// The hand-written unit form of ('k','t') with extra properties.
UnitPtr KeyUnit(const Common::WString& local_id, std::initializer_list<Prop> tags = {}) {
  UnitPtr key = Comp(tags);
  Set(*key, "ItemType", Str(u"t"));
  Set(*key, "LocalID", Str(local_id));
  Trait(*key, "PrimaryKey", Nil());
  Trait(*key, "Is", Str(u"Qarn::Qlm::ItemKey"));
  return key;
}

Common::WString StringAt(const Por::View::Unit& unit, const std::string& name) {
  return Por::Util::GetUnitValue<Common::WString>(Por::Util::GetProperty(unit, Por::NameRef(name)).GetUnit());
}

uint32_t CodeOf(const std::function<void()>& f) { return DmlTest::ErrorOf(f).GetCode(); }

TEST(UnitForms, KeyRoundTrip) {
  const ItemKey key = TaggedKey(u"a\u00FF\u1234");
  const UnitPtr unit = Qarn::Qlm::KeyToUnit(key, F());
  const UnitPtr expected = KeyUnit(u"a\u00FF\u1234", {{kProjection, Str(u"web")},
                                                      {"0B781614-5AED-4A10-9B79-0A607CB7EEAE", Str(u"")}});
  Set(*expected, "ItemType", Str(u"file"));
  EXPECT_TRUE(Por::Util::UnitsEqual(*unit, *expected)) << Common::ToUtf8(Por::Util::UnitToText(*unit));
  EXPECT_EQ(Qarn::Qlm::KeyFromUnit(*unit), key);
}

TEST(UnitForms, KeyReading) {
  // A name that is no GUID text is the all-zero tag; an empty value is a tag.
  ItemKey read = Qarn::Qlm::KeyFromUnit(*KeyUnit(u"k", {{"Color", Str(u"red")}, {kProjection, Str(u"")}}));
  ItemKey expected(u"k", "t");
  expected.AddTag(ItemKeyTag(Common::Guid(), "red"));
  expected.AddTag(ItemKeyTag(Qarn::Qlm::ProjectionTagId, ""));
  EXPECT_EQ(read, expected);

  // The first of two names of one id stays (a lower-case name sorts after the upper-case one).
  read = Qarn::Qlm::KeyFromUnit(*KeyUnit(u"k", {{kProjection, Str(u"1")},
                                                {"4b2a7a93-a44f-4155-bde3-a023c57c9431", Str(u"2")}}));
  std::string value;
  ASSERT_TRUE(Qarn::Qlm::GetProjection(read, value));
  EXPECT_EQ(value, "1");

  EXPECT_EQ(CodeOf([] { Qarn::Qlm::KeyFromUnit(*Comp({{"LocalID", Str(u"k")}})); }), 0xFA000Du);
  EXPECT_EQ(CodeOf([] { Qarn::Qlm::KeyFromUnit(*Comp({{"ItemType", Str(u"t")}})); }), 0xFA000Du);
  EXPECT_EQ(CodeOf([] { Qarn::Qlm::KeyFromUnit(*KeyUnit(u"k", {{kProjection, DW(1)}})); }), 0xFA000Au);
  EXPECT_EQ(CodeOf([] { Qarn::Qlm::KeyFromUnit(*Str(u"k")); }), 0xFA000Au);
}

TEST(UnitForms, KeyLists) {
  const std::vector<ItemKey> keys = {ItemKey(u"b", "t"), TaggedKey(u"a"), ItemKey(u"b", "t"), ItemKey(u"c", "t")};
  const UnitPtr unit = Qarn::Qlm::KeyListToUnit(keys, F());
  EXPECT_TRUE(Por::Util::HasTrait(*unit, "Searchable"));
  EXPECT_EQ(Qarn::Qlm::KeyListFromUnit(*unit),
            (std::vector<ItemKey>{ItemKey(u"b", "t"), TaggedKey(u"a"), ItemKey(u"c", "t")}));
  EXPECT_EQ(CodeOf([] { Qarn::Qlm::KeyListFromUnit(*Comp({})); }), 0xFA000Au);

  // Long lists drop repeats too, before and after the first sixteen keys.
  std::vector<ItemKey> many, distinct;
  for (int i = 0; i < 40; ++i) {
    many.push_back(ItemKey(Common::FromUtf8(std::to_string(i % 20 == 15 ? 3 : i)), "t"));
    if (i % 20 != 15) distinct.push_back(many.back());
  }
  many.push_back(ItemKey(u"39", "t"));
  EXPECT_EQ(Qarn::Qlm::KeyListFromUnit(*Qarn::Qlm::KeyListToUnit(many, F())), distinct);

  const UnitPtr ids = Qarn::Qlm::TypeIdListToUnit({"x", "y", "x"}, F());
  EXPECT_TRUE(Por::Util::UnitsEqual(*ids, *Arr({Str(u"x"), Str(u"y"), Str(u"x")})));
  EXPECT_EQ(Qarn::Qlm::TypeIdListFromUnit(*ids), (std::vector<std::string>{"x", "y"}));
}

TEST(UnitForms, ItemRoundTrip) {
  const ReadOnlyItem item(TaggedKey(u"k"), u"b", {ItemKey(u"p", "t"), TaggedKey(u"q")}, u"Shown",
                          Comp({{"Size", DW(7)}}));
  const UnitPtr unit = Qarn::Qlm::ItemToUnit(item, u"a", F());
  EXPECT_TRUE(Por::Util::HasTraitWithStringValue(*unit, "Is", u"Qarn::Qlm::Item"));
  EXPECT_EQ(StringAt(*unit, "FullPath"), u"a/b");
  EXPECT_EQ(StringAt(*unit, "PathElement"), u"b");
  EXPECT_EQ(StringAt(*unit, "DisplayedName"), u"Shown");
  EXPECT_TRUE(Por::Util::HasTrait(Por::Util::GetProperty(*unit, "Parents").GetUnit(), "Searchable"));

  const std::unique_ptr<ReadOnlyItem> read = Qarn::Qlm::ItemFromUnit(*unit, F());
  EXPECT_EQ(read->GetKey(), item.GetKey());
  EXPECT_EQ(read->GetName(), u"b");
  EXPECT_EQ(read->GetDisplayName(), u"Shown");
  EXPECT_EQ(read->GetParents(), item.GetParents());
  ASSERT_NE(read->GetAttributes(), nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*read->GetAttributes(), *item.GetAttributes()));

  // Without attributes and parents: no "Attributes", an empty searchable "Parents", the name alone.
  const ReadOnlyItem bare(ItemKey(u"k", "t"), u"b", {}, u"", nullptr);
  const UnitPtr bare_unit = Qarn::Qlm::ItemToUnit(bare, u"", F());
  EXPECT_EQ(Por::Util::FindProperty(*bare_unit, "Attributes"), nullptr);
  EXPECT_EQ(StringAt(*bare_unit, "FullPath"), u"b");
  const Por::View::Unit& parents = Por::Util::GetProperty(*bare_unit, "Parents").GetUnit();
  EXPECT_TRUE(Por::Util::UnitsEqual(parents, *With(Arr({}), "Searchable", Nil())));

  // An object without "Parents" and "Attributes" has neither.
  const UnitPtr minimal = Comp({{"ID", KeyUnit(u"k")}, {"DisplayedName", Str(u"")}, {"PathElement", Str(u"n")}});
  const std::unique_ptr<ReadOnlyItem> minimal_item = Qarn::Qlm::ItemFromUnit(*minimal, F());
  EXPECT_TRUE(minimal_item->GetParents().empty());
  EXPECT_EQ(minimal_item->GetAttributes(), nullptr);
}

TEST(UnitForms, ItemReadingErrors) {
  struct Case {
    const char* name;
    std::function<UnitPtr()> object;
    uint32_t cause;
  };
  const Case cases[] = {
      {"no DisplayedName", [] { return Comp({{"ID", KeyUnit(u"k")}, {"PathElement", Str(u"n")}}); }, 0xFA000D},
      {"no PathElement", [] { return Comp({{"ID", KeyUnit(u"k")}, {"DisplayedName", Str(u"")}}); }, 0xFA000D},
      {"no ID", [] { return Comp({{"DisplayedName", Str(u"")}, {"PathElement", Str(u"n")}}); }, 0xFA000D},
      {"key without LocalID",
       [] { return Comp({{"ID", Comp({{"ItemType", Str(u"t")}})}, {"DisplayedName", Str(u"")}, {"PathElement", Str(u"n")}}); },
       0xFA000D},
      {"Parents not an array",
       [] {
         return Comp({{"ID", KeyUnit(u"k")}, {"DisplayedName", Str(u"")}, {"PathElement", Str(u"n")},
                      {"Parents", Comp({})}});
       },
       0xFA000A},
      {"a number for a name", [] { return Comp({{"ID", KeyUnit(u"k")}, {"DisplayedName", DW(1)}, {"PathElement", Str(u"n")}}); },
       0xFA000A},
      {"not a composite", [] { return Str(u"item"); }, 0xFA000A},
  };
  for (const Case& c : cases) {
    try {
      Qarn::Qlm::ItemFromUnit(*c.object(), F());
      ADD_FAILURE() << c.name;
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), Qarn::Qlm::ErrorCode::kCannotInitialize) << c.name;
      EXPECT_EQ(error.GetText(), u"Cannot initialize data from the given POR unit.");
      EXPECT_EQ(error.GetCause().GetCode(), c.cause) << c.name;
    }
  }
}

TEST(UnitForms, ItemTypes) {
  const Qarn::Qlm::ItemType type("disk", {"storage", "volume"}, Comp({{"HumanProtocols", Str(u"machine")}}));
  const UnitPtr unit = Qarn::Qlm::ItemTypeToUnit(type, F());
  EXPECT_TRUE(Por::Util::HasTraitWithStringValue(*unit, "Is", u"Qarn::Qlm::ItemType"));
  EXPECT_TRUE(Por::Util::HasTrait(Por::Util::GetProperty(*unit, "ID").GetUnit(), "PrimaryKey"));
  const std::unique_ptr<Qarn::Qlm::ItemType> read = Qarn::Qlm::ItemTypeFromUnit(*unit, F());
  EXPECT_EQ(read->GetTypeId(), "disk");
  EXPECT_EQ(read->GetParentTypes(), type.GetParentTypes());
  ASSERT_NE(read->GetExtensions(), nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*read->GetExtensions(), *type.GetExtensions()));

  const Qarn::Qlm::ItemType bare("t", {}, nullptr);
  const UnitPtr bare_unit = Qarn::Qlm::ItemTypeToUnit(bare, F());
  EXPECT_EQ(Por::Util::FindProperty(*bare_unit, "Extensions"), nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(Por::Util::GetProperty(*bare_unit, "ParentTypes").GetUnit(), *Arr({})));
  const auto only_id = Qarn::Qlm::ItemTypeFromUnit(*Comp({{"ID", Str(u"t")}}), F());
  EXPECT_TRUE(only_id->GetParentTypes().empty());
  EXPECT_EQ(only_id->GetExtensions(), nullptr);

  try {
    Qarn::Qlm::ItemTypeFromUnit(*Comp({{"ParentTypes", Arr({})}}), F());
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Qarn::Qlm::ErrorCode::kCannotInitialize);
    EXPECT_EQ(error.GetCause().GetCode(), 0xFA000Du);
  }
}

}  // namespace
