// Array access and map lookup as free functions (View level unless the name says Construction).
//
// A map is an array of composites {first: String key, second: mapped unit}; a composite unit also
// serves as a map by its property names.
#ifndef VELRUN_POR_UTIL_ARRAYS_H_
#define VELRUN_POR_UTIL_ARRAYS_H_

#include <cstdint>
#include <memory>

#include "por/unit_factory.h"
#include "por/util/value_access.h"

namespace Por {
namespace Util {

// 0 for a unit that is not an array.
uint32_t GetArraySize(const View::Unit& unit);
// Null for a unit that is not an array; an index not below the size throws 0xFA000F.
const View::Unit* GetArrayElement(const View::Unit& unit, uint32_t index);
Construction::Unit* GetConstructionArrayElement(Construction::Unit& unit, uint32_t index);
// Throws Common::Error 0xFA000A for a unit that is not an array.
void ForEachArrayElement(const View::Unit& unit, ItemProcessor<const View::Unit>& processor);
// Appends the unit itself; on a unit that is not an array the handed unit is destroyed and
// nothing else happens.
void AppendArrayElement(Construction::Unit& array, std::unique_ptr<Construction::Unit> element);
// An element UnitsEqual (value and traits) to `unit`; false for a unit that is not an array.
bool ArrayContainsUnit(const View::Unit& array, const View::Unit& unit);
// An element ValuesEqual to `unit`.
bool ArrayContainsValue(const View::Unit& array, const View::Unit& unit);

// A composite: the unit of its property of that name. An array: the "second" unit of the first
// element whose "first" String (narrowed; any other value counts as empty) equals the name.
// Null otherwise, and for a null unit.
const View::Unit* FindMapElement(const View::Unit* unit, const NameRef& name);
Construction::Unit* FindConstructionMapElement(Construction::Unit* unit, const NameRef& name);

// `unit` itself when it is an array, else a new array holding it, in either case with the flag trait
// "Searchable". A null unit throws 0xFA000B.
std::unique_ptr<Construction::Unit> MakeSearchableArray(std::unique_ptr<Construction::Unit> unit,
                                                        Construction::UnitFactory& factory);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_ARRAYS_H_
