// Value type names and indexes, names (NameRef) and the unit-model error builders.
#include <gtest/gtest.h>

#include <string>

#include "por/module_error.h"
#include "por/name_ref.h"
#include "por/unit_value.h"
#include "por/value_type_index.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;

TEST(ValueTypeName, TableAndOutOfRange) {
  const char* names[] = {"nil",   "boolean", "byte",   "sbyte",  "word",   "sword", "dword",  "sdword",   "qword",
                         "sqword", "double", "blob", "guid", "string", "error", "array", "composite"};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(Util::GetValueTypeName(i), Common::WidenBytes(names[i])) << i;
  EXPECT_EQ(Util::GetValueTypeName(17), u"17");
  EXPECT_EQ(Util::GetValueTypeName(-3), u"-3");
  EXPECT_EQ(Util::GetValueTypeName(1000), u"1000");
}

TEST(ValueTypeIndex, FreshHolderAndSetter) {
  Util::ValueTypeIndex index;
  EXPECT_EQ(index.Get(), 17);
  UnitPtr error = Err(5);
  struct : View::NullVisitor {
    Util::ValueTypeIndex* index;
    void VisitError(const View::ComplexValue<Common::Error>& value) override { index->SetError(value); }
  } setter;
  setter.index = &index;
  error->Accept(setter);
  EXPECT_EQ(index.Get(), 14);
}

TEST(ValueTypeIndex, EveryFactoryUnitReportsItsType) {
  Construction::InMemoryUnitFactory& f = F();
  UnitPtr units[] = {f.CreateNil(),           f.CreateBoolean(true),   f.CreateByte(1),        f.CreateSByte(-1),
                     f.CreateWord(1),         f.CreateSWord(-1),       f.CreateDWord(1),       f.CreateSDWord(-1),
                     f.CreateQWord(1),        f.CreateSQWord(-1),      f.CreateDouble(0.5),    f.CreateBlob({1, 2}),
                     f.CreateGuid({}),        f.CreateString(u"x"),    f.CreateError({}),      f.CreateArray(),
                     f.CreateComposite()};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(Util::GetValueTypeIndex(*units[i]), i);
}

TEST(NameRef, LiteralAndRuntimeNamesAgree) {
  NameRef literal("State");
  std::string text = "State";
  NameRef runtime(text);
  EXPECT_FALSE(literal.OwnsText());
  EXPECT_TRUE(runtime.OwnsText());
  EXPECT_EQ(literal, runtime);
  EXPECT_EQ(literal.GetHash(), runtime.GetHash());
  // The hash: h ^= b + 0x9E3779B9 + (h << 6) + (h >> 2) over the bytes, 32-bit.
  EXPECT_EQ(NameRef("Is").GetHash(), 0xcd94a32eu);
  EXPECT_EQ(NameRef("State").GetHash(), 0x70779dfeu);
  EXPECT_EQ(NameRef().GetHash(), 0u);

  // A writable array is run-time text: the name keeps its own copy.
  char buffer[16] = "Buffer";
  NameRef from_buffer(buffer);
  buffer[0] = 'X';
  EXPECT_TRUE(from_buffer.OwnsText());
  EXPECT_EQ(from_buffer, NameRef("Buffer"));

  NameRef literal_copy(literal);
  EXPECT_EQ(literal_copy.GetText(), literal.GetText());  // still the literal
  NameRef runtime_copy(runtime);
  EXPECT_EQ(runtime_copy.GetText(), runtime.GetText());  // copies share the run-time text
  EXPECT_EQ(runtime_copy, runtime);
  NameRef survivor;
  {
    NameRef first(std::string("transient"));
    NameRef second(first);
    survivor = second;
  }
  EXPECT_STREQ(survivor.GetText(), "transient");  // the text stays while one holder does
  runtime_copy = literal;
  EXPECT_EQ(runtime_copy.GetText(), literal.GetText());
  NameRef moved(std::move(runtime));
  EXPECT_EQ(moved, literal);
}

TEST(NameRef, OrdersAsUnsignedBytes) {
  EXPECT_TRUE(NameRef::Less(NameRef("A"), NameRef("a")));
  EXPECT_TRUE(NameRef::Less(NameRef("zzz"), NameRef(std::string("\xC3\xA9"))));
  EXPECT_TRUE(NameRef::Less(NameRef("ab"), NameRef("abc")));
  EXPECT_EQ(NameRef::Compare(NameRef("b"), NameRef("a")), 1);
  EXPECT_EQ(NameRef::Compare(NameRef("a"), NameRef("b")), -1);
  EXPECT_EQ(NameRef::Compare(NameRef("a"), NameRef(std::string("a"))), 0);
}

TEST(NameRef, Conversions) {
  NameRef name(std::string("x\xE9y"));
  EXPECT_EQ(name.ToWString(), u"x\u00E9y");
  EXPECT_EQ(name.ToString(), "x\xE9y");
  // Run-time text ends at its first zero byte, as the text of a name does.
  EXPECT_EQ(NameRef(std::string("ab\0cd", 5)).ToString(), "ab");
}

TEST(ModuleErrors, BuildersGiveCodesAndTexts) {
  Common::Error mismatch = Util::MakeTypeMismatchError(Type::kString, Type::kDWord);
  EXPECT_EQ(mismatch.GetCode(), 0xFA000Au);
  EXPECT_EQ(mismatch.GetText(),
            u"POR: There is a mismatch in object internal structure. Expected object type is 'string', actual "
            u"object type is 'dword'.");
  EXPECT_EQ(Util::MakeUnexpectedValueTypeError().GetText(), u"POR: Object internal structure mismatch.");
  Common::Error property = Util::MakePropertyTypeMismatchError(NameRef("size"), Type::kQWord, Type::kNil);
  EXPECT_EQ(property.GetCode(), 0xFA000Au);
  EXPECT_EQ(property.GetText(),
            u"POR: There is a mismatch in object property 'size'. Expected property type is 'qword', actual "
            u"property type is 'nil'.");
  EXPECT_EQ(Util::MakeUnexpectedTypeError(Type::kArray).GetText(),
            u"POR: There is a mismatch in object internal structure. Actual object of type 'array' is not expected.");

  try {
    Util::ThrowTypeMismatch(Type::kComposite, 17);
    FAIL();
  } catch (const ModuleError& e) {
    EXPECT_EQ(e.GetCode(), 0xFA000Au);
    EXPECT_NE(e.GetText().find(u"actual object type is '17'"), Common::WString::npos);
  }
  try {
    Util::ThrowNullUnit();
    FAIL();
  } catch (const Common::Error& e) {  // a ModuleError is caught as a Common::Error
    EXPECT_EQ(e.GetCode(), 0xFA000Bu);
    EXPECT_EQ(e.GetText(), u"POR: Null units are forbidden.");
  }
}

}  // namespace
}  // namespace Por
