// Unit interfaces and visitors: dispatch, the type-mismatch visitors and typed getters.
#include <gtest/gtest.h>

#include "por/module_error.h"
#include "por/unit_value.h"
#include "por/visitors.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

TEST(Visitors, CompositeVisitorRejectsOtherTypes) {
  UnitPtr flag = Bool(true);
  View::CompositeVisitor visitor;
  try {
    flag->Accept(visitor);
    FAIL();
  } catch (const ModuleError&) {
    FAIL() << "the visitors throw the plain Common::Error";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFA000Au);
    EXPECT_NE(e.GetText().find(u"Expected object type is 'composite', actual object type is 'boolean'"),
              Common::WString::npos);
  }
  UnitPtr composite = Comp({});
  EXPECT_NO_THROW(composite->Accept(visitor));
}

TEST(Visitors, GetUnitValue) {
  EXPECT_EQ(Util::GetUnitValue<Common::WString>(*Str(u"text")), u"text");
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(*DW(7)), 7u);
  EXPECT_EQ(Util::GetUnitValue<int64_t>(*SQW(-7)), -7);
  EXPECT_EQ(Util::GetUnitValue<Common::Error>(*Err(0xFA0001)).GetCode(), 0xFA0001u);
  try {
    Util::GetUnitValue<Common::WString>(*DW(5));
    FAIL();
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetText(),
              u"POR: There is a mismatch in object internal structure. Expected object type is 'string', actual "
              u"object type is 'dword'.");
  }
}

TEST(Visitors, ProcessorReturningTrueStopsEnumeration) {
  UnitPtr array = Arr({DW(1), DW(2), DW(3)});
  int calls = 0;
  auto first = MakeProcessor<const View::Unit>([&](const View::Unit&) {
    ++calls;
    return true;
  });
  View::ForEachArrayElementVisitor visitor(first);
  array->Accept(visitor);
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(Str(u"no array")->Accept(visitor), Common::Error);
}

struct Doubler {
  void operator()(Modification::ScalarValue<uint32_t>& v) { v.Set(v.Get() * 2); }
  template <class V>
  void operator()(V&) {}
};

TEST(Visitors, ModificationLevelChangesValuesInPlace) {
  UnitPtr unit = DW(1);
  Doubler op;
  Modification::Detail::UnitVisitorAdaptor<Doubler> adaptor(&op);
  unit->Accept(adaptor);
  EXPECT_EQ(Util::GetUnitValue<uint32_t>(*unit), 2u);
}

}  // namespace
}  // namespace Por
