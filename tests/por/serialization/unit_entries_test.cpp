// Unit fields and unit lists of request bodies, through XML packets and a container-aware
// serializer.
#include "por/serialization/unit_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "common/dynamic_caster.h"
#include "por/in_memory_unit_factory.h"
#include "por/unit_fixtures.h"
#include "por/util/properties.h"
#include "por/util/binary_data.h"
#include "serialization/container_aware.h"
#include "serialization/xml_packet.h"

namespace {

using namespace Por::Testing;
using Por::Serialization::SharedUnit;
using Por::Serialization::UnitList;
using ::Serialization::EntryInfo;

std::vector<uint8_t> Stream(const Por::View::Unit* unit) {
  std::vector<uint8_t> out;
  if (unit != nullptr) Por::Util::WriteBinaryData(*unit, out);
  return out;
}

void ExpectSameList(const UnitList& actual, const UnitList& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i] == nullptr, expected[i] == nullptr) << i;
    EXPECT_EQ(Stream(actual[i].get()), Stream(expected[i].get())) << i;
  }
}

// An XML packet serializer that writes vectors itself, as "vector"/"item" too (so that the
// packet reads back), and counts them.
class ContainerAwareXml final : public ::Serialization::Serializer,
                                public ::Serialization::ContainerAwareSerializer {
 public:
  ContainerAwareXml() {
    caster_.Register(Common::InterfaceName<::Serialization::ContainerAwareSerializer>(),
                     static_cast<::Serialization::ContainerAwareSerializer*>(this));
  }
  void* Find(const char* type_name) const override { return caster_.Find(type_name); }

  void WriteVector(const EntryInfo& entry, ::Serialization::ValueIterator& elements) override {
    ++vectors;
    ::Serialization::SerializerScope field(*this, entry);
    ::Serialization::SerializerScope vector(*this, EntryInfo("vector"));
    for (; elements.HasMore(); elements.Next()) elements.WriteCurrent(*this);
  }
  void WriteSet(const EntryInfo&, ::Serialization::ValueIterator&) override { ADD_FAILURE(); }

#define FORWARD(name, type) \
  Serializer& name(const EntryInfo& entry, type value) override { \
    inner_->name(entry, value);                                     \
    return *this;                                                   \
  }
  FORWARD(WriteBlob, const std::vector<uint8_t>&)
  FORWARD(WriteUInt16, uint16_t)
  FORWARD(WriteInt16, int16_t)
  FORWARD(WriteString, const std::string&)
  FORWARD(WriteInt64, int64_t)
  FORWARD(WriteInt32, int32_t)
  FORWARD(WriteUInt64, uint64_t)
  FORWARD(WriteDouble, double)
  FORWARD(WriteUInt32, uint32_t)
  FORWARD(WriteWString, const Common::WString&)
  FORWARD(WriteError, const Common::Error&)
  FORWARD(WriteGuid, const Common::Guid&)
  FORWARD(WriteByte, uint8_t)
  FORWARD(WriteBool, bool)
#undef FORWARD
  void Finish(std::vector<uint8_t>& out) override { inner_->Finish(out); }
  void GetCurrentEntry(EntryInfo& out) const override { inner_->GetCurrentEntry(out); }
  void BeginEntry(const EntryInfo& entry) override { inner_->BeginEntry(entry); }
  void EndEntry(const EntryInfo& entry) override { inner_->EndEntry(entry); }
  void SetVersion(uint64_t version) override { inner_->SetVersion(version); }
  uint64_t GetVersion() const override { return inner_->GetVersion(); }

  int vectors = 0;

 private:
  Common::DynamicCasterImpl caster_;
  std::unique_ptr<::Serialization::XMLPacketSerializer> inner_ = ::Serialization::XMLPacketSerializer::Create(2, 0);
};

// A body {"Pattern": unit, "Content": list, "After": DWord 9} written and read back.
struct Body {
  SharedUnit unit;
  UnitList list;
};

std::vector<uint8_t> WriteBody(::Serialization::Serializer& serializer, const Body& body) {
  serializer.BeginEntry(EntryInfo("Body", 1));
  Por::Serialization::WriteUnitEntry(serializer, EntryInfo("Pattern"), body.unit);
  Por::Serialization::WriteUnitVectorEntry(serializer, EntryInfo("Content"), body.list);
  serializer.WriteUInt32(EntryInfo("After"), 9);
  serializer.EndEntry(EntryInfo("Body", 1));
  std::vector<uint8_t> packet;
  serializer.Finish(packet);
  return packet;
}

Body ReadBody(const std::vector<uint8_t>& packet, Body body = {}) {
  auto deserializer = ::Serialization::XMLPacketDeserializer::Create(packet.data(), packet.size(), 0);
  deserializer->BeginEntry(EntryInfo("Body"));
  Por::Serialization::ReadUnitEntry(*deserializer, EntryInfo("Pattern"), body.unit);
  Por::Serialization::ReadUnitVectorEntry(*deserializer, EntryInfo("Content"), body.list);
  EXPECT_EQ(deserializer->ReadUInt32(EntryInfo("After")), 9u);
  deserializer->EndEntry(EntryInfo("Body"));
  return body;
}

TEST(UnitEntries, RoundTrips) {
  struct Case {
    const char* name;
    SharedUnit unit;
    UnitList list;
  };
  const SharedUnit object = With(Comp({{"a", DW(5)}, {"s", Str(u"<x> & \"y\"")}}), "Is", Str(u"T"));
  const Case cases[] = {
      {"empty list, no unit", nullptr, {}},
      {"units with an empty one in the middle", object, {object, nullptr, SharedUnit(Arr({Nil(), Comp({})}))}},
      {"one empty unit", SharedUnit(Comp({})), {nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto xml = ::Serialization::XMLPacketSerializer::Create(2, 0);
    const std::vector<uint8_t> plain = WriteBody(*xml, Body{c.unit, c.list});
    ContainerAwareXml aware;
    const std::vector<uint8_t> driven = WriteBody(aware, Body{c.unit, c.list});
    EXPECT_EQ(aware.vectors, 1);
    EXPECT_EQ(driven, plain);  // the iterator writes each unit as the "item" the reader expects

    // Reading replaces what the outputs held.
    const Body back = ReadBody(plain, Body{object, {object, object}});
    EXPECT_EQ(Stream(back.unit.get()), Stream(c.unit.get()));
    EXPECT_EQ(back.unit == nullptr, c.unit == nullptr);
    ExpectSameList(back.list, c.list);
  }

  // The wire form: an empty list is an empty "vector"; an empty unit an "item" with only "is_empty".
  auto xml = ::Serialization::XMLPacketSerializer::Create(2, 0);
  const std::vector<uint8_t> packet = WriteBody(*xml, Body{nullptr, {nullptr}});
  const std::string text(packet.begin(), packet.end());
  EXPECT_NE(text.find("<Pattern><is_empty>1</is_empty></Pattern>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Content><vector><item><is_empty>1</is_empty></item></vector></Content>"), std::string::npos)
      << text;
  auto empty = ::Serialization::XMLPacketSerializer::Create(2, 0);
  const std::vector<uint8_t> no_units = WriteBody(*empty, Body{nullptr, {}});
  EXPECT_NE(std::string(no_units.begin(), no_units.end()).find("<Content><vector></vector></Content>"),
            std::string::npos);
}

// Parses a hand-written body: reading stops at the first element that is not "item".
TEST(UnitEntries, ReadingStopsAtTheFirstOtherElement) {
  const std::string text =
      "\xEF\xBB\xBF<XML_SERIALIZER><Content><vector>"
      "<item><is_empty>1</is_empty></item><item><is_empty>1</is_empty></item>"
      "<other>x</other><item><is_empty>1</is_empty></item>"
      "</vector></Content></XML_SERIALIZER>";
  auto deserializer = ::Serialization::XMLPacketDeserializer::Create(
      reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0);
  UnitList list{SharedUnit(Comp({}))};
  Por::Serialization::ReadUnitVectorEntry(*deserializer, EntryInfo("Content"), list);
  EXPECT_EQ(list, (UnitList{nullptr, nullptr}));
}

// A list whose second item holds a value that is no base64 text fails with the first unit read and
// an empty one in its place.
TEST(UnitEntries, AFailingReadKeepsWhatItRead) {
  auto xml = ::Serialization::XMLPacketSerializer::Create(2, 0);
  const SharedUnit object = Comp({{"a", DW(5)}});
  std::vector<uint8_t> packet = WriteBody(*xml, Body{nullptr, {object, object}});
  std::string text(packet.begin(), packet.end());
  const size_t second = text.find("<value>", text.find("<value>") + 1);
  ASSERT_NE(second, std::string::npos);
  const size_t end = text.find("</value>", second);
  text.replace(second + 7, end - second - 7, "@@@@");
  auto deserializer = ::Serialization::XMLPacketDeserializer::Create(
      reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0);
  deserializer->BeginEntry(EntryInfo("Body"));
  SharedUnit unit;
  Por::Serialization::ReadUnitEntry(*deserializer, EntryInfo("Pattern"), unit);
  UnitList list;
  EXPECT_THROW(Por::Serialization::ReadUnitVectorEntry(*deserializer, EntryInfo("Content"), list), Common::Error);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Stream(list[0].get()), Stream(object.get()));
  EXPECT_EQ(list[1], nullptr);
}

}  // namespace

namespace {

// Units read from a body are whole units of their own: each outlives the packet and the others, may
// be changed, and may go on another thread than the one that read it.
TEST(UnitEntries, ReadUnitsLiveOnTheirOwn) {
  const SharedUnit object = With(Comp({{"a", DW(5)}, {"s", Str(u"text")}}), "Is", Str(u"T"));
  UnitList list;
  {
    auto xml = ::Serialization::XMLPacketSerializer::Create(2, 0);
    const Body back = ReadBody(WriteBody(*xml, Body{object, {object, object, object}}));
    list = back.list;
    list.push_back(back.unit);
  }
  auto changed = std::const_pointer_cast<Por::View::Unit>(list[1]);
  auto* unit = dynamic_cast<Por::Construction::Unit*>(changed.get());
  ASSERT_NE(unit, nullptr);
  Por::Util::AddProperty(*unit, "added", Nil(), *Por::Construction::InMemoryUnitFactory::Instance());
  EXPECT_EQ(Stream(list[1].get()), Stream(With(Comp({{"a", DW(5)}, {"added", Nil()}, {"s", Str(u"text")}}), "Is",
                                                  Str(u"T")).get()));
  const SharedUnit kept = list[2];
  std::thread([moved = std::move(list)]() mutable { moved.clear(); }).join();
  changed.reset();
  EXPECT_EQ(Stream(kept.get()), Stream(object.get()));
}

}  // namespace
