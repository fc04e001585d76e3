#include "por/serialization/unit_field.h"

#include <vector>

#include "common/dynamic_caster.h"
#include "por/in_memory_unit_factory.h"
#include "por/serialization/por_aware.h"
#include "por/util/binary_data.h"

namespace Por {
namespace Serialization {

namespace {
const char kIsEmpty[] = "is_empty";
const char kValue[] = "value";
}  // namespace

void WriteUnitField(::Serialization::Serializer& serializer, const View::Unit* unit) {
  if (PorAwareSerializer* aware = Common::FindInterface<PorAwareSerializer>(serializer)) {
    aware->WriteUnit(::Serialization::EntryInfo(), unit);
    return;
  }
  serializer.WriteBool(::Serialization::EntryInfo(kIsEmpty), unit == nullptr);
  if (unit == nullptr) return;
  std::vector<uint8_t> stream;
  Util::WriteBinaryData(*unit, stream);
  serializer.WriteBlob(::Serialization::EntryInfo(kValue), stream);
}

void WriteUnitFieldThunk(::Serialization::Serializer& serializer, const std::shared_ptr<const View::Unit>& unit) {
  WriteUnitField(serializer, unit.get());
}

std::unique_ptr<Construction::Unit> ReadUnitField(::Serialization::Deserializer& deserializer) {
  std::vector<uint8_t> stream;
  return ReadUnitField(deserializer, stream);
}

std::unique_ptr<Construction::Unit> ReadUnitField(::Serialization::Deserializer& deserializer,
                                                  std::vector<uint8_t>& scratch) {
  std::unique_ptr<Construction::Unit> unit;
  if (PorAwareDeserializer* aware = Common::FindInterface<PorAwareDeserializer>(deserializer)) {
    aware->ReadUnit(::Serialization::EntryInfo(), unit);
    return unit;
  }
  if (deserializer.ReadBool(::Serialization::EntryInfo(kIsEmpty))) return unit;
  deserializer.ReadBlob(::Serialization::EntryInfo(kValue), scratch);
  return Util::ReadBinaryBlob(scratch, *Construction::InMemoryUnitFactory::Instance());
}

void ReadUnitFieldShared(::Serialization::Deserializer& deserializer, std::shared_ptr<Construction::Unit>& unit) {
  unit = ReadUnitField(deserializer);
}

}  // namespace Serialization
}  // namespace Por
