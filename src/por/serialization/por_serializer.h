// The unit serializer: a Serializer that builds one unit from the calls it receives instead of
// writing a packet, so that any serializable type can be turned into a unit.
//
// Scalars become scalar units; a plain element becomes a composite of its named content, or passes
// its one unnamed value (or shape element) through; the shape elements "vector", "map",
// "multimap", "set" and "list" become arrays marked "IsContainer"; "raw_ptr", "shared_ptr" and
// "auto_ptr" become their pointee marked "IsReference"; "optional_type", "optional" and
// "checked_type" become their value marked "IsOptional" and by the flag "is_null" or "is_init". A
// composite of exactly "ClassID" and a composite "Object" becomes the object marked "IsPolymorph".
// Entries add the trait "Version" (QWord) when they have a version, and their meta traits.
//
// Each finished top-level unit replaces the content of the caller's result slot. After an error
// the serializer is not usable any more.
#ifndef VELRUN_POR_SERIALIZATION_POR_SERIALIZER_H_
#define VELRUN_POR_SERIALIZATION_POR_SERIALIZER_H_

#include <memory>

#include "por/construction.h"
#include "por/serialization/por_aware.h"
#include "por/unit_factory.h"

namespace Por {
namespace Serialization {

// Empties `result` first. `factory` and `result` must outlive the serializer.
std::unique_ptr<PorAwareSerializer> CreatePORSerializer(Construction::UnitFactory& factory,
                                                        std::unique_ptr<Construction::Unit>& result);

}  // namespace Serialization
}  // namespace Por

#endif  // VELRUN_POR_SERIALIZATION_POR_SERIALIZER_H_
