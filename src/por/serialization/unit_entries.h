// Unit-typed fields of remote request and reply bodies ("Pattern", "Options", "Key", "Content",
// ...). A unit field F is the element F holding the unit as a unit field (unit_field.h: the unit
// itself for a unit-aware serializer, else "is_empty" and, for a unit, "value" with its byte
// stream). A list of units in F is F / "vector" / one "item" per unit, in order, each an entry of
// the unit; a container-aware serializer gets the list through its iterator instead.
#ifndef VELRUN_POR_SERIALIZATION_UNIT_ENTRIES_H_
#define VELRUN_POR_SERIALIZATION_UNIT_ENTRIES_H_

#include <memory>
#include <vector>

#include "por/view.h"
#include "serialization/serializer.h"

namespace Por {
namespace Serialization {

using SharedUnit = std::shared_ptr<const View::Unit>;
using UnitList = std::vector<SharedUnit>;

// `unit` may be empty. Errors of the serializer pass to the caller; the element is closed anyway.
::Serialization::Serializer& WriteUnitEntry(::Serialization::Serializer& serializer,
                                            const ::Serialization::EntryInfo& entry, const SharedUnit& unit);
// `out` is replaced (an empty field gives an empty pointer).
::Serialization::Deserializer& ReadUnitEntry(::Serialization::Deserializer& deserializer,
                                             const ::Serialization::EntryInfo& entry, SharedUnit& out);

::Serialization::Serializer& WriteUnitVectorEntry(::Serialization::Serializer& serializer,
                                                  const ::Serialization::EntryInfo& entry, const UnitList& units);
// `out` is replaced by the units of consecutive "item" elements; reading stops at the first element
// with another name. A failing read leaves the units read so far and an empty one for the unit
// being read.
::Serialization::Deserializer& ReadUnitVectorEntry(::Serialization::Deserializer& deserializer,
                                                   const ::Serialization::EntryInfo& entry, UnitList& out);

// The "vector" element alone, without the field's element.
::Serialization::Serializer& WriteUnitVector(::Serialization::Serializer& serializer, const UnitList& units);
::Serialization::Deserializer& ReadUnitVector(::Serialization::Deserializer& deserializer, UnitList& out);

}  // namespace Serialization
}  // namespace Por

#endif  // VELRUN_POR_SERIALIZATION_UNIT_ENTRIES_H_
