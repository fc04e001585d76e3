// Unit fields of a record through an XML packet and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "por/random_units.h"
#include "por/serialization/unit_field.h"
#include "por/unit_fixtures.h"
#include "por/util/binary_data.h"
#include "serialization/xml_packet.h"

namespace Por {
namespace Serialization {
namespace {

using namespace Por::Testing;
using ::Serialization::EntryInfo;

std::vector<uint8_t> Stream(const View::Unit& unit) {
  std::vector<uint8_t> out;
  Util::WriteBinaryData(unit, out);
  return out;
}

// A record {id, unit field "object", unit field "none"} written as a packet.
std::vector<uint8_t> WriteRecord(const View::Unit* object) {
  auto serializer = ::Serialization::XMLPacketSerializer::Create(2, 0);
  serializer->BeginEntry(EntryInfo("Record", 3));
  serializer->WriteUInt32(EntryInfo("id"), 42);
  serializer->BeginEntry(EntryInfo("object"));
  WriteUnitField(*serializer, object);
  serializer->EndEntry(EntryInfo("object"));
  serializer->BeginEntry(EntryInfo("none"));
  WriteUnitField(*serializer, nullptr);
  serializer->EndEntry(EntryInfo("none"));
  serializer->EndEntry(EntryInfo("Record", 3));
  std::vector<uint8_t> packet;
  serializer->Finish(packet);
  return packet;
}

TEST(UnitFieldXmlTest, RecordTravelsThroughAPacket) {
  UnitPtr object = With(Comp({{"a", DW(5)}, {"s", Str(u"x <&> y\n")}}), "Is", Str(u"Type"));
  std::vector<uint8_t> packet = WriteRecord(object.get());
  const std::string text(packet.begin(), packet.end());
  EXPECT_NE(text.find("<none><is_empty>1</is_empty></none>"), std::string::npos) << text;
  EXPECT_NE(text.find("<object><is_empty>0</is_empty><value>"), std::string::npos) << text;

  auto deserializer = ::Serialization::XMLPacketDeserializer::Create(packet.data(), packet.size(), 0);
  deserializer->BeginEntry(EntryInfo("Record"));
  EXPECT_EQ(deserializer->ReadUInt32(EntryInfo("id")), 42u);
  deserializer->BeginEntry(EntryInfo("object"));
  UnitPtr back = ReadUnitField(*deserializer);
  deserializer->EndEntry(EntryInfo("object"));
  deserializer->BeginEntry(EntryInfo("none"));
  EXPECT_EQ(ReadUnitField(*deserializer), nullptr);
  deserializer->EndEntry(EntryInfo("none"));
  deserializer->EndEntry(EntryInfo("Record"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Stream(*back), Stream(*object));
}

TEST(UnitFieldXmlTest, RandomUnitsComeBackWithTheirBytes) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    UnitPtr object = RandomUnitMaker(seed, true).Make(3);
    std::vector<uint8_t> packet = WriteRecord(object.get());
    auto deserializer = ::Serialization::XMLPacketDeserializer::Create(packet.data(), packet.size(), 0);
    deserializer->BeginEntry(EntryInfo("Record"));
    deserializer->BeginEntry(EntryInfo("object"));
    UnitPtr back = ReadUnitField(*deserializer);
    ASSERT_NE(back, nullptr) << seed;
    ASSERT_EQ(Stream(*back), Stream(*object)) << seed;
  }
}

}  // namespace
}  // namespace Serialization
}  // namespace Por
