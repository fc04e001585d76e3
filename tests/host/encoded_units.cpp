#include "encoded_units.h"

#include "binding/arguments.h"
#include "por/util/binary_data.h"
#include "serialization/xml_packet.h"

namespace velrun_test_host {
namespace {

// More than the tags around one unit's stream ("<item><is_empty>0</is_empty><value>...").
constexpr size_t kUnitTags = 64;

}  // namespace

void EncodedUnits::Add(const Por::View::Unit& unit) {
  // The objects of one report are mostly of a size: room for a little more than the last one saves
  // the stream's regrowth from its small start.
  const size_t last = streams_.empty() ? 0 : streams_.back().size();
  streams_.emplace_back();
  streams_.back().reserve(last + last / 4);
  Por::Util::WriteBinaryData(unit, streams_.back());
}

void EncodedUnits::Write(Serialization::Serializer& s, const char* name) const {
  const Serialization::EntryInfo entry(name);
  static const Serialization::EntryInfo vector("vector");
  static const Serialization::EntryInfo item("item");
  static const Serialization::EntryInfo is_empty("is_empty");
  static const Serialization::EntryInfo value("value");
  // The reply's text grows by the encoded streams and a few tags per unit: room for it at once.
  if (auto* xml = Common::FindInterface<Serialization::XMLPacketSerializer>(s)) {
    size_t text = 0;
    for (const std::vector<uint8_t>& stream : streams_) text += (stream.size() + 2) / 3 * 4 + kUnitTags;
    xml->Reserve(text + kUnitTags);
  }
  Serialization::SerializerScope field(s, entry);
  Serialization::SerializerScope list(s, vector);
  for (const std::vector<uint8_t>& stream : streams_) {
    Serialization::SerializerScope one(s, item);
    s.WriteBool(is_empty, false);
    s.WriteBlob(value, stream);
  }
}

void ReadArgument(Serialization::Deserializer& d, const Serialization::EntryInfo& e, EncodedUnits& out) {
  Por::Serialization::UnitList sent;
  Binding::ReadArgument(d, e, sent);
  out.clear();
}

}  // namespace velrun_test_host
