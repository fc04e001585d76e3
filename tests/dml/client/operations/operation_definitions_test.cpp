#include "dml/client/operations/operation_definitions.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/text.h"
#include "common/random.h"
#include "dml/support/dml_fixtures.h"
#include "por/unit_value.h"
#include "por/util/construction_keywords.h"
#include "por/util/construction_text.h"
#include "por/util/paths.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"
#include "por/util/view_decorators.h"

namespace {

using namespace Por::Testing;
namespace Op = Dml::Operation;

using DmlTest::ErrorOf;

UnitPtr Flag() { return Nil(); }
UnitPtr Unassigned(UnitPtr value) { return With(std::move(value), "Nil", Flag()); }

// The default unit of a class: the base's "ID", the "Is" marks, the arguments.
UnitPtr Expected(const char16_t* type, std::initializer_list<Prop> arguments) {
  UnitPtr unit = Comp(arguments);
  Set(*unit, "ID", With(Unassigned(GuidU(Common::Guid())), "PrimaryKey", Flag()));
  Trait(*unit, "Is", Str(u"Dml::Operation::Definition"));
  if (type != nullptr) Trait(*unit, "Is", Str(type));
  return unit;
}

template <class Class>
UnitPtr DefaultOf() {
  return Class(F()).CreateUnit();
}

TEST(OperationDefinitions, DefaultUnitsDescriptionsAndKeywords) {
  Op::RegisterSchemas();
  struct Case {
    const Common::WString& type;
    std::function<UnitPtr()> make;
    const Por::View::Unit& description;
    UnitPtr expected;
  };
  Case cases[] = {
      {Op::Definition::TypeName(), DefaultOf<Op::Definition>, Op::Definition::ClassDescription(),
       Expected(nullptr, {})},
      {Op::CreateObject::TypeName(), DefaultOf<Op::CreateObject>, Op::CreateObject::ClassDescription(),
       Expected(u"Dml::Operation::CreateObject", {{"Object", Unassigned(Nil())}})},
      {Op::UpdateObject::TypeName(), DefaultOf<Op::UpdateObject>, Op::UpdateObject::ClassDescription(),
       Expected(u"Dml::Operation::UpdateObject", {{"Key", Unassigned(Nil())}, {"Patch", Unassigned(Nil())}})},
      {Op::DeleteObject::TypeName(), DefaultOf<Op::DeleteObject>, Op::DeleteObject::ClassDescription(),
       Expected(u"Dml::Operation::DeleteObject", {{"Key", Unassigned(Nil())}})},
      {Op::UpdateByPattern::TypeName(), DefaultOf<Op::UpdateByPattern>, Op::UpdateByPattern::ClassDescription(),
       Expected(u"Dml::Operation::UpdateByPattern", {{"Pattern", Unassigned(Nil())}, {"Patch", Unassigned(Nil())}})},
      {Op::DeleteByPattern::TypeName(), DefaultOf<Op::DeleteByPattern>, Op::DeleteByPattern::ClassDescription(),
       Expected(u"Dml::Operation::DeleteByPattern", {{"Pattern", Unassigned(Nil())}, {"Options", Unassigned(Nil())}})},
      {Op::BatchOperation::TypeName(), DefaultOf<Op::BatchOperation>, Op::BatchOperation::ClassDescription(),
       Expected(u"Dml::Operation::BatchOperation", {{"Operations", Unassigned(Arr({}))}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.type.begin(), c.type.end()));
    UnitPtr made = c.make();
    EXPECT_TRUE(Por::Util::UnitsEqual(*made, *c.expected)) << Common::ToUtf8(Por::Util::UnitToText(*made));
    EXPECT_TRUE(Por::Util::UnitsEqual(c.description, *c.expected));

    // The type name is a construction keyword whose builder writes the same unit.
    Por::Util::ConstructionKeyword keyword = Por::Util::ConstructionDynamicContext::Instance().Find(c.type);
    ASSERT_NE(keyword, nullptr);
    Por::Util::BuilderCursor cursor = Por::Util::MakeBuilderCursor(F());
    cursor.Composite().ApplySchema(keyword).End();
    EXPECT_TRUE(Por::Util::UnitsEqual(*cursor.Release(), *c.expected));

    // And the unit travels through the construction text unchanged.
    Por::Util::BuilderCursor reader = Por::Util::MakeBuilderCursor(F());
    UnitConstructorFormat::InterpretUnitConstructionText(UnitConstructorFormat::WriteUnitConstructionText(*made),
                                                         reader, nullptr);
    EXPECT_TRUE(Por::Util::UnitsEqual(*reader.Release(), *c.expected));
  }

  // An object's description is its class's one published unit.
  Op::DeleteByPattern object(F());
  EXPECT_EQ(&object.GetDescription(), &Op::DeleteByPattern::ClassDescription());
  EXPECT_EQ(&Op::Definition(F()).GetDescription(), &Op::Definition::ClassDescription());
}

TEST(OperationDefinitions, SetID) {
  Common::Guid id;
  id.data1 = 7;
  Op::CreateObject create(F());
  create.SetID(id);
  EXPECT_TRUE(Por::Util::UnitsEqual(*Por::Util::FindUnitByPath(u".ID", create.GetUnit()),
                                    *With(GuidU(id), "PrimaryKey", Nil())));

  // Over an adopted unit: an "ID" missing is made bare, one of another type is refused.
  Op::Definition bare(Por::BaseObjectState(Comp({}), &F()));
  bare.SetID(id);
  EXPECT_TRUE(Por::Util::UnitsEqual(bare.GetUnit(), *Comp({{"ID", GuidU(id)}})));
  Op::Definition text(Por::BaseObjectState(Comp({{"ID", Str(u"x")}}), &F()));
  EXPECT_EQ(ErrorOf([&] { text.SetID(id); }).GetCode(), 0xFA000Au);
}

TEST(OperationDefinitions, MakeDeleteByPattern) {
  const Op::OperationFactory factory(F());
  const Dml::ObjectPtr pattern = DmlTest::Share(With(With(Comp({{"n", DW(1)}}), "IsEmpty", Nil()), "Is", Str(u"X")));
  const Dml::ObjectPtr options = DmlTest::Share(Comp({{"LimitOptions", DW(100)}}));

  auto expected = [](const Common::Guid& id, UnitPtr options_unit) {
    UnitPtr unit = Comp({{"ID", With(GuidU(id), "PrimaryKey", Nil())},
                         {"Pattern", With(Comp({{"n", DW(1)}}), "Is", Str(u"X"))},
                         {"Options", std::move(options_unit)}});
    for (const char16_t* type : {u"Dml::Operation::Definition", u"Dml::Operation::DeleteByPattern"}) {
      Trait(*unit, "Is", Str(type));
      Trait(*unit, "Type", Str(type));
    }
    return unit;
  };
  auto id_of = [](const Por::View::Unit& unit) {
    return Por::Util::GetUnitValue<Common::Guid>(*Por::Util::FindUnitByPath(u".ID", unit));
  };

  const Dml::ObjectPtr made = factory.MakeDeleteByPattern(pattern, options);
  const Common::Guid id = id_of(*made);
  EXPECT_EQ(id.data3 >> 12, 4);
  EXPECT_TRUE(Por::Util::UnitsEqual(*made, *expected(id, Comp({{"LimitOptions", DW(100)}}))))
      << Common::ToUtf8(Por::Util::UnitToText(*made));
  // Without options "Options" stays unassigned.
  const Dml::ObjectPtr bare = factory.MakeDeleteByPattern(pattern, nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*bare, *expected(id_of(*bare), Unassigned(Nil()))));

  // Two units of the same arguments differ in their ids alone.
  const Dml::ObjectPtr again = factory.MakeDeleteByPattern(pattern, options);
  EXPECT_NE(id_of(*again), id);
  EXPECT_TRUE(Por::Util::UnitsEqual(Por::View::PropertyRemovingUnitDecorator(*again, "ID"),
                                    Por::View::PropertyRemovingUnitDecorator(*made, "ID")));

  // A definition that would select every object, or carry an id that is not unique, is refused.
  EXPECT_EQ(ErrorOf([&] { factory.MakeDeleteByPattern(nullptr, options); }).GetCode(), 0xFC0001u);
  Common::SetRandomSourceForTesting([](void*, size_t) -> ssize_t { return 0; });
  const Common::Error no_random = ErrorOf([&] { factory.MakeDeleteByPattern(pattern, options); });
  Common::SetRandomSourceForTesting(nullptr);
  EXPECT_EQ(no_random.GetCode(), 0xFC0001u);
}

TEST(OperationDefinitions, ExtractIsValues) {
  UnitPtr unit = With(With(With(With(Comp({}), "Is", Str(u"B")), "Is", Str(u"A")), "Is", DW(3)), "Other", Str(u"C"));
  Trait(*unit, "Is", Str(u""));
  std::set<Common::WString> values;
  Op::Impl::ExtractIsValues extract(values);
  unit->GetTraits().ForEachNamed("Is", extract);
  // A value of another type counts as the empty text, which is collected once.
  EXPECT_EQ(values, (std::set<Common::WString>{u"", u"A", u"B"}));
}

}  // namespace
