#include "binding/parameters_map.h"

#include <limits>
#include <memory>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/trace.h"
#include "serialization/xml_packet.h"

namespace Binding {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/parameters_map.cpp");

// The serializer's mode for request parameters.
constexpr uint32_t kPacketMode = 3;

}  // namespace

Serialization::Serializer& SerializeStringMap(Serialization::Serializer& serializer,
                                              const Serialization::EntryInfo& entry, const ParametersMap& map) {
  Serialization::SerializerScope outer(serializer, entry);
  Serialization::SerializerScope inner(serializer, Serialization::EntryInfo("map"));
  for (const auto& pair : map) {
    const uint64_t version = serializer.GetVersion();
    {
      Serialization::SerializerScope item(serializer, Serialization::EntryInfo("item"));
      serializer.WriteString(Serialization::EntryInfo("first"), pair.first);
      serializer.WriteWString(Serialization::EntryInfo("second"), pair.second);
    }
    serializer.SetVersion(version);
  }
  return serializer;
}

Serialization::Deserializer& DeserializeStringMap(Serialization::Deserializer& deserializer,
                                                  const Serialization::EntryInfo& entry, ParametersMap& out) {
  Serialization::DeserializerElementScope outer(deserializer, entry);
  Serialization::DeserializerElementScope inner(deserializer, Serialization::EntryInfo("map"));
  out.clear();
  Serialization::EntryInfo item("item");
  item.strict = 1;  // exactly the next child
  for (;;) {
    Serialization::EntryInfo next;
    deserializer.PeekNextEntry(next);
    if (next.name != item.name) break;
    std::string key;
    Common::WString value;
    {
      Serialization::DeserializerElementScope scope(deserializer, item);
      deserializer.ReadString(Serialization::EntryInfo("first"), key);
      deserializer.ReadWString(Serialization::EntryInfo("second"), value);
    }
    out.emplace(std::move(key), std::move(value));
  }
  return deserializer;
}

void WriteParametersMap(const ParametersMap& map, std::vector<uint8_t>& out) {
  out.clear();
  try {
    std::unique_ptr<Serialization::XMLPacketSerializer> serializer =
        Serialization::XMLPacketSerializer::Create(kPacketMode, 0);
    SerializeStringMap(*serializer, Serialization::EntryInfo("ParametersMap"), map);
    std::vector<uint8_t> packet;
    serializer->Finish(packet);
    if (packet.size() > std::numeric_limits<uint32_t>::max()) {
      throw Common::Error::Create(VELRUN_TAG(1), kErrorParametersBlock);
    }
    const uint32_t length = static_cast<uint32_t>(packet.size());
    out.reserve(4 + packet.size());
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), packet.begin(), packet.end());
  } catch (const Common::Error& error) {
    out.clear();
    Common::TraceError(1, error);
  }
}

bool ReadParametersMap(const uint8_t*& cursor, uint32_t& remaining, ParametersMap& map) {
  try {
    if (remaining < 4) throw Common::Error::Create(VELRUN_TAG(2), kErrorParametersBlock);
    const uint32_t length = uint32_t{cursor[0]} | uint32_t{cursor[1]} << 8 | uint32_t{cursor[2]} << 16 |
                            uint32_t{cursor[3]} << 24;
    if (length > remaining - 4) throw Common::Error::Create(VELRUN_TAG(3), kErrorParametersBlock);
    const uint8_t* packet = cursor + 4;
    // The block is consumed before its packet is parsed: a damaged packet does not stop the reader
    // of the bytes after it.
    cursor += 4 + size_t{length};
    remaining -= 4 + length;
    std::unique_ptr<Serialization::XMLPacketDeserializer> deserializer =
        Serialization::XMLPacketDeserializer::Create(packet, length, 0);
    DeserializeStringMap(*deserializer, Serialization::EntryInfo("ParametersMap"), map);
    return true;
  } catch (const Common::Error& error) {
    Common::TraceError(1, error);
    return false;
  }
}

}  // namespace Binding
