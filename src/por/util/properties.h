// Property lookups and changes as free functions.
//
// Lookups on a unit that is not a composite throw Common::Error 0xFA000A ('composite' expected),
// except HasProperties, CountProperties and the Enumerate forms, which answer false, 0 or nothing.
// Find forms answer null for an absent name; Get forms throw Por::ModuleError 0xFA000D. The View
// forms that hand out a property need an in-memory composite (directly or through a view that
// passes its value on): the properties of a view that makes them while it is read (a masking view)
// would be gone after the lookup, so such a unit is refused with 0xFA0001 (see value_access.h).
// Changes need a composite unit (0xFA000A otherwise; handed objects are destroyed either way).
#ifndef VELRUN_POR_UTIL_PROPERTIES_H_
#define VELRUN_POR_UTIL_PROPERTIES_H_

#include <cstddef>
#include <memory>

#include "por/unit_factory.h"
#include "por/util/copy_unit.h"

namespace Por {
namespace Util {

// Por::ModuleError 0xFA000D "POR: Property '{0}' cannot be found."
[[noreturn]] void ThrowPropertyNotFound(const NameRef& name);

const View::Property* FindProperty(const View::Unit& unit, const NameRef& name);
const View::Property* FindPropertyIn(const View::Unit* unit, const NameRef& name);
const View::Property* FindPropertyInValue(const View::CompositeValue& value, const NameRef& name);
const View::Property& GetProperty(const View::Unit& unit, const NameRef& name);
const View::Property& GetPropertyInValue(const View::CompositeValue& value, const NameRef& name);
Construction::Property* FindConstructionProperty(Construction::Unit& unit, const NameRef& name);
Construction::Property* FindConstructionPropertyInValue(Construction::CompositeValue& value, const NameRef& name);
Construction::Property& GetConstructionProperty(Construction::Unit& unit, const NameRef& name);
bool CompositeHasProperty(const View::CompositeValue& value, const NameRef& name);
bool HasProperties(const View::Unit& unit);
bool HasSingleProperty(const View::Unit& unit);
// Properties of the composite and, recursively, of its composite property units (arrays are not
// entered); 0 for a unit that is not a composite.
size_t CountProperties(const View::Unit& unit);
void EnumerateProperties(const View::Unit& unit, ItemProcessor<const View::Property>& processor);
void EnumerateConstructionProperties(Construction::Unit& unit, ItemProcessor<Construction::Property>& processor);
// HasTrait on the unit of the named property, which must exist (0xFA000D otherwise).
bool PropertyHasTrait(const View::CompositeValue& value, const NameRef& property, const NameRef& trait);

void AddPropertyObject(Construction::Unit& unit, std::unique_ptr<Construction::Property> property);
void AddProperty(Construction::Unit& unit, const NameRef& name, std::unique_ptr<Construction::Unit> value,
                 Construction::UnitFactory& factory);
void AddPropertyCopy(Construction::Unit& unit, const NameRef& name, const View::Unit& value,
                     Construction::UnitFactory& factory);
// An absent name is no error.
void RemoveProperty(Construction::Unit& unit, const NameRef& name);
void SetPropertyObject(Construction::CompositeValue& value, std::unique_ptr<Construction::Property> property);
void SetProperty(Construction::CompositeValue& value, const NameRef& name, std::unique_ptr<Construction::Unit> unit,
                 Construction::UnitFactory& factory);
void SetNilProperty(Construction::CompositeValue& value, const NameRef& name, Construction::UnitFactory& factory);
// A Nil-valued trait on the unit of the named property (0xFA000D when it is absent).
void AddFlagTraitToProperty(Construction::Unit& unit, const NameRef& property, const NameRef& trait,
                            Construction::UnitFactory& factory);
void AddFlagTraitToPropertyInValue(Construction::CompositeValue& value, const NameRef& property, const NameRef& trait,
                                   Construction::UnitFactory& factory);

// A copy of `source`, which must be a composite (Por::ModuleError 0xFA000A otherwise), or a new
// empty composite without a source.
std::unique_ptr<Construction::Unit> CopyCompositeOrNew(const View::Unit* source, Construction::UnitFactory& factory);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_PROPERTIES_H_
