#include "por/serialization/unit_entries.h"

#include "common/dynamic_caster.h"
#include "por/serialization/unit_field.h"
#include "serialization/container_aware.h"

namespace Por {
namespace Serialization {
namespace {

using ::Serialization::EntryInfo;

const EntryInfo& VectorEntry() {
  static const EntryInfo entry("vector");
  return entry;
}

const EntryInfo& ItemEntry() {
  static const EntryInfo entry("item");
  return entry;
}

}  // namespace

::Serialization::Serializer& WriteUnitEntry(::Serialization::Serializer& serializer, const EntryInfo& entry,
                                            const SharedUnit& unit) {
  ::Serialization::SerializerScope scope(serializer, entry);
  WriteUnitField(serializer, unit.get());
  return serializer;
}

::Serialization::Deserializer& ReadUnitEntry(::Serialization::Deserializer& deserializer, const EntryInfo& entry,
                                             SharedUnit& out) {
  ::Serialization::DeserializerElementScope scope(deserializer, entry);
  out = ReadUnitField(deserializer);
  return deserializer;
}

::Serialization::Serializer& WriteUnitVectorEntry(::Serialization::Serializer& serializer, const EntryInfo& entry,
                                                  const UnitList& units) {
  if (auto* aware = Common::FindInterface<::Serialization::ContainerAwareSerializer>(serializer)) {
    auto elements = ::Serialization::MakeValueIterator(
        units.begin(), units.end(), [](::Serialization::Serializer& out, const SharedUnit& unit) {
          WriteUnitEntry(out, ItemEntry(), unit);
        });
    aware->WriteVector(entry, elements);
    return serializer;
  }
  ::Serialization::SerializerScope scope(serializer, entry);
  return WriteUnitVector(serializer, units);
}

::Serialization::Deserializer& ReadUnitVectorEntry(::Serialization::Deserializer& deserializer,
                                                   const EntryInfo& entry, UnitList& out) {
  ::Serialization::DeserializerElementScope scope(deserializer, entry);
  return ReadUnitVector(deserializer, out);
}

::Serialization::Serializer& WriteUnitVector(::Serialization::Serializer& serializer, const UnitList& units) {
  ::Serialization::SerializerScope scope(serializer, VectorEntry());
  for (const SharedUnit& unit : units) WriteUnitEntry(serializer, ItemEntry(), unit);
  return serializer;
}

::Serialization::Deserializer& ReadUnitVector(::Serialization::Deserializer& deserializer, UnitList& out) {
  ::Serialization::DeserializerElementScope scope(deserializer, VectorEntry());
  out.clear();
  std::vector<uint8_t> stream;  // each unit's bytes, in one buffer for all
  for (;;) {
    EntryInfo next;
    deserializer.PeekNextEntry(next);
    if (next.name != ItemEntry().name) break;
    out.emplace_back();
    ::Serialization::DeserializerElementScope scope(deserializer, ItemEntry());
    out.back() = ReadUnitField(deserializer, stream);
  }
  return deserializer;
}

}  // namespace Serialization
}  // namespace Por
