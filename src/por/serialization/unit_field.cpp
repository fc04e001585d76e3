#include "por/serialization/unit_field.h"

#include <vector>

#include "common/dynamic_caster.h"
#include "por/in_memory_unit_factory.h"
#include "por/serialization/por_aware.h"
#include "por/util/binary_data.h"
#include "por/util/in_memory_reader.h"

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

namespace {

// The thread's buffer for the byte stream of a unit read on its own; one that grew large is not kept.
class Scratch {
 public:
  Scratch() : buffer_(busy_ ? own_ : kept_), lent_(!busy_) { busy_ = true; }
  ~Scratch() {
    if (!lent_) return;
    busy_ = false;
    if (kept_.capacity() > kKept) std::vector<uint8_t>().swap(kept_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::vector<uint8_t>& Get() { return buffer_; }

 private:
  static constexpr size_t kKept = 1 << 20;
  static thread_local std::vector<uint8_t> kept_;
  static thread_local bool busy_;
  std::vector<uint8_t> own_;
  std::vector<uint8_t>& buffer_;
  const bool lent_;
};

thread_local std::vector<uint8_t> Scratch::kept_;
thread_local bool Scratch::busy_ = false;

}  // namespace

std::unique_ptr<Construction::Unit> ReadUnitField(::Serialization::Deserializer& deserializer) {
  Scratch scratch;
  return ReadUnitField(deserializer, scratch.Get());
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

std::shared_ptr<Construction::Unit> ReadSharedUnitField(::Serialization::Deserializer& deserializer,
                                                        std::vector<uint8_t>& scratch) {
  if (PorAwareDeserializer* aware = Common::FindInterface<PorAwareDeserializer>(deserializer)) {
    std::unique_ptr<Construction::Unit> unit;
    aware->ReadUnit(::Serialization::EntryInfo(), unit);
    return unit;
  }
  if (deserializer.ReadBool(::Serialization::EntryInfo(kIsEmpty))) return nullptr;
  deserializer.ReadBlob(::Serialization::EntryInfo(kValue), scratch);
  if (scratch.empty()) return nullptr;
  return Util::ReadBinaryDataToMemoryShared(scratch.data(), scratch.size());
}

std::shared_ptr<Construction::Unit> ReadSharedUnitField(::Serialization::Deserializer& deserializer) {
  Scratch scratch;
  return ReadSharedUnitField(deserializer, scratch.Get());
}

void ReadUnitFieldShared(::Serialization::Deserializer& deserializer, std::shared_ptr<Construction::Unit>& unit) {
  unit = ReadSharedUnitField(deserializer);
}

}  // namespace Serialization
}  // namespace Por
