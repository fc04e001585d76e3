// Fuzzes the readers of unit fields and unit lists in request bodies: any XML packet reads into a
// unit and a list of units or is refused with an error; what was read writes back and reads again
// as the same units.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/message_catalogue.h"
#include "por/serialization/unit_entries.h"
#include "por/util/binary_data.h"
#include "serialization/xml_packet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

namespace {

using ::Serialization::EntryInfo;
using Por::Serialization::SharedUnit;
using Por::Serialization::UnitList;

struct Body {
  SharedUnit unit;
  UnitList list;
};

// Throws Common::Error for a packet that does not hold a body.
Body Read(const uint8_t* data, size_t size) {
  auto deserializer = ::Serialization::XMLPacketDeserializer::Create(data, size, 0);
  Body body;
  deserializer->BeginEntry(EntryInfo("Body"));
  Por::Serialization::ReadUnitEntry(*deserializer, EntryInfo("Pattern"), body.unit);
  Por::Serialization::ReadUnitVectorEntry(*deserializer, EntryInfo("Content"), body.list);
  deserializer->EndEntry(EntryInfo("Body"));
  return body;
}

std::vector<uint8_t> Write(const Body& body) {
  auto serializer = ::Serialization::XMLPacketSerializer::Create(2, 0);
  serializer->BeginEntry(EntryInfo("Body"));
  Por::Serialization::WriteUnitEntry(*serializer, EntryInfo("Pattern"), body.unit);
  Por::Serialization::WriteUnitVectorEntry(*serializer, EntryInfo("Content"), body.list);
  serializer->EndEntry(EntryInfo("Body"));
  std::vector<uint8_t> packet;
  serializer->Finish(packet);
  return packet;
}

std::vector<uint8_t> Stream(const SharedUnit& unit) {
  std::vector<uint8_t> out;
  if (unit != nullptr) Por::Util::WriteBinaryData(*unit, out);
  return out;
}

bool Same(const SharedUnit& a, const SharedUnit& b) {
  return (a == nullptr) == (b == nullptr) && Stream(a) == Stream(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Body body;
  try {
    body = Read(data, size);
  } catch (const Common::Error&) {
    return 0;
  }
  const std::vector<uint8_t> packet = Write(body);
  const Body again = Read(packet.data(), packet.size());
  if (!Same(again.unit, body.unit) || again.list.size() != body.list.size()) __builtin_trap();
  for (size_t i = 0; i < body.list.size(); ++i) {
    if (!Same(again.list[i], body.list[i])) __builtin_trap();
  }
  return 0;
}
