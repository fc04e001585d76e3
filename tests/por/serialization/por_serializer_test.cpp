#include "por/serialization/por_serializer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/dynamic_caster.h"
#include "por/serialization/unit_field.h"
#include "por/unit_fixtures.h"
#include "por/util/binary_data.h"

namespace Por {
namespace Serialization {
namespace {

using namespace Por::Testing;
using ::Serialization::EntryInfo;
using ::Serialization::MetaInfoTrait;

std::vector<uint8_t> Stream(const View::Unit& unit) {
  std::vector<uint8_t> out;
  Util::WriteBinaryData(unit, out);
  return out;
}

#define EXPECT_SAME_UNIT(actual, expected) EXPECT_EQ(Stream(actual), Stream(expected))

EntryInfo E(const std::string& name, uint64_t version = 0) { return EntryInfo(name, version); }

// A serializer whose result slot is checked after the calls of a test.
struct Built {
  UnitPtr result;
  std::unique_ptr<PorAwareSerializer> serializer = CreatePORSerializer(F(), result);
  ::Serialization::Serializer& s = *serializer;
  void Begin(const std::string& name, uint64_t version = 0) { s.BeginEntry(E(name, version)); }
  void End() { s.EndEntry(EntryInfo()); }
};

UnitPtr Str8(const char* text) { return Str(Common::WidenBytes(text)); }

TEST(PORSerializerTest, ReproducesTheRecordExample) {
  Built b;
  b.Begin("Root", 2);
  b.s.WriteInt32(E("count"), 5);
  b.Begin("names");
  b.Begin("vector");
  b.s.WriteWString(E("item"), u"a");
  b.s.WriteWString(E("item"), u"b");
  b.End();
  b.End();
  b.End();
  ASSERT_NE(b.result, nullptr);
  UnitPtr names = With(Arr({Str(u"a"), Str(u"b")}), "IsContainer", Str(u"vector"));
  EXPECT_SAME_UNIT(*b.result, *With(Comp({{"count", SDW(5)}, {"names", std::move(names)}}), "Version", QW(2)));
}

TEST(PORSerializerTest, PlainElementsAndValues) {
  {  // A value written with nothing open is the result, with its entry's traits.
    Built b;
    EntryInfo entry("x", 3);
    entry.traits_one = std::make_shared<std::vector<MetaInfoTrait>>(
        std::vector<MetaInfoTrait>{{"Is", "StringValue", u"T"}, {"Flag", "NilValue", u""}});
    b.s.WriteByte(entry, 7);
    EXPECT_SAME_UNIT(*b.result, *With(With(With(Byte(7), "Version", QW(3)), "Is", Str(u"T")), "Flag", Nil()));
    b.s.WriteBool(E("y"), true);  // a later top-level value replaces it
    EXPECT_SAME_UNIT(*b.result, *Bool(true));
  }
  {  // An element without content is an empty composite.
    Built b;
    b.Begin("Root", 1);
    b.End();
    EXPECT_SAME_UNIT(*b.result, *With(Comp({}), "Version", QW(1)));
  }
  {  // First content unnamed: the element passes the last value through.
    Built b;
    b.Begin("Root");
    b.s.WriteUInt32(E(""), 1);
    b.s.WriteUInt32(E(""), 2);
    b.s.WriteUInt16(E("named"), 3);
    b.End();
    EXPECT_SAME_UNIT(*b.result, *Word(3));
  }
  {  // First content named: a composite; a later unnamed value is a property with an empty name,
     // and of two children of one name the later wins.
    Built b;
    b.Begin("Root");
    b.s.WriteInt16(E("a"), -1);
    b.s.WriteUInt64(E(""), 9);
    b.s.WriteString(E("a"), std::string("\x80\xFF\0zz", 5));
    b.Begin("inner");
    b.s.WriteDouble(E("d"), 0.5);
    b.End();
    b.End();
    EXPECT_SAME_UNIT(*b.result, *Comp({{"a", Str(u"\u0080\u00ff")}, {"", QW(9)}, {"inner", Comp({{"d", Dbl(0.5)}})}}));
  }
}

TEST(PORSerializerTest, ShapeElements) {
  {  // Polymorphic value: the object composite marked by its class id.
    Built b;
    b.Begin("Root");
    b.s.WriteString(E("ClassID"), "Cls");
    b.Begin("Object");
    b.s.WriteInt64(E("v"), 1);
    b.End();
    b.End();
    EXPECT_SAME_UNIT(*b.result, *With(Comp({{"v", SQW(1)}}), "IsPolymorph", Str8("Cls")));
  }
  {  // A scalar "Object" is no polymorphic value.
    Built b;
    b.Begin("Root");
    b.s.WriteString(E("ClassID"), "Cls");
    b.s.WriteInt64(E("Object"), 1);
    b.End();
    EXPECT_SAME_UNIT(*b.result, *Comp({{"ClassID", Str8("Cls")}, {"Object", SQW(1)}}));
  }
  {  // A shared_ptr without pointee, a raw_ptr with mark and value, an empty container.
    Built b;
    b.Begin("Root");
    b.Begin("sp");
    b.Begin("shared_ptr");
    b.End();
    b.End();
    b.Begin("rp");
    b.Begin("raw_ptr");
    b.s.WriteUInt32(E("ptr_mark"), 4);
    b.s.WriteBool(E("ptr_value"), false);
    b.End();
    b.End();
    b.Begin("set");
    b.End();
    b.End();
    EXPECT_SAME_UNIT(*b.result,
                     *Comp({{"sp", With(Nil(), "IsReference", Str(u"shared_ptr"))},
                            {"rp", With(With(Bool(false), "IsReference", Str(u"raw_ptr")), "ptr_mark", DW(4))},
                            {"set", With(Arr({}), "IsContainer", Str(u"set"))}}));
  }
  {  // An optional holding an optional: the inner one wrapped and marked recursive.
    Built b;
    b.Begin("Root");
    b.Begin("optional");
    b.s.WriteBool(E("is_init"), true);
    b.Begin("value");
    b.Begin("optional");
    b.s.WriteBool(E("is_null"), false);
    b.s.WriteUInt32(E("value"), 8);
    b.End();
    b.End();
    b.End();
    b.End();
    UnitPtr inner = With(With(DW(8), "IsOptional", Str(u"optional")), "is_null", Bool(false));
    UnitPtr outer = With(With(With(Comp({{"value", std::move(inner)}}), "IsRecursive", Nil()), "IsOptional",
                              Str(u"optional")),
                         "is_init", Bool(true));
    EXPECT_SAME_UNIT(*b.result, *outer);
  }
}

int CodeOf(const std::function<void(Built&)>& calls) {
  Built b;
  try {
    calls(b);
  } catch (const Common::Error& e) {
    return static_cast<int>(e.GetCode());
  }
  return 0;
}

TEST(PORSerializerTest, Failures) {
  EXPECT_EQ(CodeOf([](Built& b) {
              b.Begin("raw_ptr");
              b.s.WriteUInt32(E("other"), 1);
            }),
            0xFA0019);
  EXPECT_EQ(CodeOf([](Built& b) {
              b.Begin("optional");
              b.s.WriteUInt32(E("other"), 1);
            }),
            0xFA0019);
  EXPECT_EQ(CodeOf([](Built& b) {
              b.Begin("raw_ptr");
              b.s.WriteUInt32(E("ptr_value"), 1);
              b.End();
            }),
            0xFA000B);
  EXPECT_EQ(CodeOf([](Built& b) {
              b.Begin("optional");
              b.End();
            }),
            0xFA000B);
  EXPECT_EQ(CodeOf([](Built& b) {
              EntryInfo entry("x");
              entry.traits_two = std::make_shared<std::vector<MetaInfoTrait>>(
                  std::vector<MetaInfoTrait>{{"t", "OtherValue", u"v"}});
              b.s.WriteBool(entry, true);
            }),
            0xFA000B);
  try {
    Built b;
    b.Begin("raw_ptr");
    b.s.WriteUInt32(E("odd"), 1);
    ADD_FAILURE();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetText(),
              u"POR: An error occurred while serializing pointer value 'raw_ptr'. Unrecognized node name encountered: 'odd'.");
  }
  // Nothing open: an end is ignored; a fresh serializer has no current entry and produces no bytes.
  Built b;
  b.End();
  EntryInfo current("stale");
  b.s.GetCurrentEntry(current);
  EXPECT_TRUE(current.name.empty());
  std::vector<uint8_t> bytes{1, 2};
  b.s.Finish(bytes);
  EXPECT_TRUE(bytes.empty());
  b.Begin("Root");
  b.s.GetCurrentEntry(current);
  EXPECT_EQ(current.name, "Root");
}

// Records fields as (name -> text) and reads them back; not unit-aware.
class FieldRecorder final : public ::Serialization::Serializer, public ::Serialization::Deserializer {
 public:
  void* Find(const char*) const override { return nullptr; }
  std::map<std::string, std::vector<uint8_t>> fields;
  std::vector<std::string> order;

  Serializer& WriteBlob(const EntryInfo& e, const std::vector<uint8_t>& v) override { return Put(e, v); }
  Serializer& WriteBool(const EntryInfo& e, bool v) override { return Put(e, {static_cast<uint8_t>(v ? 1 : 0)}); }
  Serializer& WriteUInt16(const EntryInfo&, uint16_t) override { return Unexpected(); }
  Serializer& WriteInt16(const EntryInfo&, int16_t) override { return Unexpected(); }
  Serializer& WriteString(const EntryInfo&, const std::string&) override { return Unexpected(); }
  Serializer& WriteInt64(const EntryInfo&, int64_t) override { return Unexpected(); }
  Serializer& WriteInt32(const EntryInfo&, int32_t) override { return Unexpected(); }
  Serializer& WriteUInt64(const EntryInfo&, uint64_t) override { return Unexpected(); }
  Serializer& WriteDouble(const EntryInfo&, double) override { return Unexpected(); }
  Serializer& WriteUInt32(const EntryInfo&, uint32_t) override { return Unexpected(); }
  Serializer& WriteWString(const EntryInfo&, const Common::WString&) override { return Unexpected(); }
  Serializer& WriteError(const EntryInfo&, const Common::Error&) override { return Unexpected(); }
  Serializer& WriteGuid(const EntryInfo&, const Common::Guid&) override { return Unexpected(); }
  Serializer& WriteByte(const EntryInfo&, uint8_t) override { return Unexpected(); }
  void Finish(std::vector<uint8_t>&) override {}
  void GetCurrentEntry(EntryInfo& out) const override { out = EntryInfo(); }
  void BeginEntry(const EntryInfo&) override {}
  void EndEntry(const EntryInfo&) override {}
  void SetVersion(uint64_t) override {}
  uint64_t GetVersion() const override { return 0; }

  void ReadBlob(const EntryInfo& e, std::vector<uint8_t>& out) override { out = Get(e); }
  bool ReadBool(const EntryInfo& e) override { return Get(e).at(0) != 0; }
  uint16_t ReadUInt16(const EntryInfo&) override { return 0; }
  int16_t ReadInt16(const EntryInfo&) override { return 0; }
  void ReadString(const EntryInfo&, std::string&) override {}
  int64_t ReadInt64(const EntryInfo&) override { return 0; }
  int32_t ReadInt32(const EntryInfo&) override { return 0; }
  uint64_t ReadUInt64(const EntryInfo&) override { return 0; }
  double ReadDouble(const EntryInfo&) override { return 0; }
  uint32_t ReadUInt32(const EntryInfo&) override { return 0; }
  void ReadWString(const EntryInfo&, Common::WString&) override {}
  Common::Error ReadError(const EntryInfo&) override { return Common::Error(); }
  Common::Guid ReadGuid(const EntryInfo&) override { return Common::Guid(); }
  uint8_t ReadByte(const EntryInfo&) override { return 0; }
  void PeekNextEntry(EntryInfo& out) override { out = EntryInfo(); }

 private:
  Serializer& Put(const EntryInfo& e, std::vector<uint8_t> v) {
    EXPECT_EQ(e.version, 0u);
    EXPECT_FALSE(e.has_traits());
    order.push_back(e.name);
    fields[e.name] = std::move(v);
    return *this;
  }
  Serializer& Unexpected() {
    ADD_FAILURE() << "unexpected field type";
    return *this;
  }
  const std::vector<uint8_t>& Get(const EntryInfo& e) {
    auto found = fields.find(e.name);
    if (found == fields.end()) throw Common::Error::Create(0x77, 0x9C0002);
    return found->second;
  }
};

TEST(UnitFieldTest, PlainSerializerGetsIsEmptyAndTheStream) {
  FieldRecorder none;
  WriteUnitField(none, nullptr);
  EXPECT_EQ(none.order, std::vector<std::string>{"is_empty"});
  EXPECT_EQ(ReadUnitField(none), nullptr);

  FieldRecorder nil;
  UnitPtr unit = Nil();
  WriteUnitField(nil, unit.get());
  EXPECT_EQ(nil.order, (std::vector<std::string>{"is_empty", "value"}));
  EXPECT_EQ(nil.fields["value"], (std::vector<uint8_t>{0x55, 0x00, 0x45}));
  UnitPtr back = ReadUnitField(nil);
  ASSERT_NE(back, nullptr);
  EXPECT_SAME_UNIT(*back, *Nil());

  FieldRecorder record;
  std::shared_ptr<const View::Unit> shared(Comp({{"a", With(DW(5), "t", Str(u"x"))}}));
  WriteUnitFieldThunk(record, shared);
  std::shared_ptr<Construction::Unit> read;
  ReadUnitFieldShared(record, read);
  ASSERT_NE(read, nullptr);
  EXPECT_SAME_UNIT(*read, *shared);

  // A missing field fails as the deserializer reports it.
  FieldRecorder empty;
  EXPECT_THROW(ReadUnitField(empty), Common::Error);
}

TEST(UnitFieldTest, UnitSerializerTakesTheUnit) {
  UnitPtr result;
  std::unique_ptr<PorAwareSerializer> serializer = CreatePORSerializer(F(), result);
  ::Serialization::Serializer& plain = *serializer;
  EXPECT_EQ(Common::FindInterface<PorAwareSerializer>(plain), serializer.get());
  UnitPtr unit = Comp({{"a", DW(1)}});
  plain.BeginEntry(E("Root"));
  plain.BeginEntry(E("field"));
  WriteUnitField(plain, unit.get());
  plain.EndEntry(E("field"));
  plain.BeginEntry(E("none"));
  WriteUnitField(plain, nullptr);
  plain.EndEntry(E("none"));
  plain.EndEntry(E("Root"));
  ASSERT_NE(result, nullptr);
  // A copy: the caller's unit is not taken.
  EXPECT_SAME_UNIT(*result, *Comp({{"field", Comp({{"a", DW(1)}})}, {"none", With(Nil(), "IsEmpty", Nil())}}));
  EXPECT_SAME_UNIT(*unit, *Comp({{"a", DW(1)}}));
}

}  // namespace
}  // namespace Serialization
}  // namespace Por
