// Trait queries and changes as free functions. Queries take any View unit; changes act on a
// Construction unit's trait set, whose Add drops exact duplicates.
#ifndef VELRUN_POR_UTIL_TRAITS_H_
#define VELRUN_POR_UTIL_TRAITS_H_

#include <memory>

#include "por/unit_factory.h"

namespace Por {
namespace Util {

bool HasTraits(const View::Unit& unit);
bool HasTrait(const View::Unit& unit, const NameRef& name);
// Exactly one trait (counting stops at the second).
bool HasSingleTrait(const View::Unit& unit);
// A trait of that name whose value is ValuesEqual to `value` (the values' own traits do not count).
bool HasTraitWithValue(const View::Unit& unit, const NameRef& name, const View::Unit& value);
bool HasTraitWithStringValue(const View::Unit& unit, const NameRef& name, const Common::WString& value);
// The unit or any unit reached through properties, at any depth; array elements and trait values
// are not searched.
bool HasTraitDeep(const View::Unit& unit, const NameRef& name);
// The value of the only trait of that name; null when there is none; a second one throws
// Por::ModuleError 0xFA001C.
const View::Unit* FindUniqueTraitValue(const View::Unit& unit, const NameRef& name);
// As FindUniqueTraitValue; none throws Por::ModuleError 0xFA001D.
const View::Unit& GetUniqueTraitValue(const View::Unit& unit, const NameRef& name);

void AddTraitObject(Construction::Unit& unit, std::unique_ptr<View::Trait> trait);
void AddTrait(Construction::Unit& unit, const NameRef& name, std::unique_ptr<Construction::Unit> value,
              Construction::UnitFactory& factory);
void AddTraitCopy(Construction::Unit& unit, const NameRef& name, const View::Unit& value,
                  Construction::UnitFactory& factory);
// A trait of that name with a new Nil value (a marker trait).
void AddFlagTrait(Construction::Unit& unit, const NameRef& name, Construction::UnitFactory& factory);
size_t RemoveTraits(Construction::Unit& unit, const NameRef& name);
// Adds a copy of every source trait to the destination.
void CopyTraits(const View::Unit& source, Construction::Unit& destination, Construction::UnitFactory& factory);
// The same, skipping source traits the destination already has with an equal value.
void ApplySourceTraits(const View::Unit& source, Construction::Unit& destination, Construction::UnitFactory& factory);

// Removes the traits of that name from the unit and from every unit below it through properties
// and array elements (trait values are not entered); returns how many were removed.
uint32_t RemoveTraitsRecursively(Construction::Unit& unit, const NameRef& name);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_TRAITS_H_
