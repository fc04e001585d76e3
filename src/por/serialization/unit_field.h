// Unit-typed fields of serialized records (request and reply bodies, operation records).
//
// A unit-aware serializer receives the unit itself (WriteUnit with an unnamed entry). Any other
// serializer receives two fields: "is_empty" (Boolean, true for no unit) and, only when a unit is
// there, "value" (Blob: the unit's canonical byte stream). Every record with a unit field has this
// layout on the wire.
#ifndef VELRUN_POR_SERIALIZATION_UNIT_FIELD_H_
#define VELRUN_POR_SERIALIZATION_UNIT_FIELD_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "por/construction.h"
#include "por/view.h"
#include "serialization/serializer.h"

namespace Por {
namespace Serialization {

// `unit` may be null. Errors of the serializer and of the stream writer propagate.
void WriteUnitField(::Serialization::Serializer& serializer, const View::Unit* unit);
void WriteUnitFieldThunk(::Serialization::Serializer& serializer, const std::shared_ptr<const View::Unit>& unit);

// Null for an empty field. A missing field fails as the deserializer reports it, a malformed
// stream as the stream reader does. Units are made by the process-wide in-memory factory.
std::unique_ptr<Construction::Unit> ReadUnitField(::Serialization::Deserializer& deserializer);
// The same, with the unit's byte stream read into `scratch` (a reader of many units keeps one).
std::unique_ptr<Construction::Unit> ReadUnitField(::Serialization::Deserializer& deserializer,
                                                  std::vector<uint8_t>& scratch);
void ReadUnitFieldShared(::Serialization::Deserializer& deserializer, std::shared_ptr<Construction::Unit>& unit);

}  // namespace Serialization
}  // namespace Por

#endif  // VELRUN_POR_SERIALIZATION_UNIT_FIELD_H_
