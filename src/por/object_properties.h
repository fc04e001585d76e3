// Getters and setters of the properties of plain data objects (the units behind Por::BaseObject
// classes). The setters keep the marks a schema put on a property's value across an assignment;
// the getters report a missing or mistyped property to the object's error handler.
#ifndef VELRUN_POR_OBJECT_PROPERTIES_H_
#define VELRUN_POR_OBJECT_PROPERTIES_H_

#include <memory>

#include "common/guid.h"
#include "por/base_object.h"
#include "por/unit_factory.h"

namespace Por {
namespace Util {

// The Guid of the named property of the composite. Absent: the handler's MissingField, then
// `fallback`; of another value type: the handler's TypeMismatch (expected 12), then `fallback`.
Common::Guid GetGuidProperty(const View::Unit& composite, const NameRef& name, const Common::Guid& fallback,
                             ErrorHandler& handler);
// A deep copy of the named property's value made with the factory. Absent: the handler's
// MissingField, then null; a copy that fails: the handler's InvalidValue with the error, then null.
std::shared_ptr<const View::Unit> GetUnitPropertyCopy(const View::Unit& composite, const NameRef& name,
                                                      ErrorHandler& handler, Construction::UnitFactory& factory);

}  // namespace Util

namespace Modification {

// Stores a copy of `value` (an empty composite for none) as the named property of the composite.
// The new value keeps the traits of the value it replaces (class marks, "PrimaryKey", "Measure"):
// they are copied onto it. An "IsEmpty" trait, of the old value or of the given one, is dropped.
// Callers clear the old value's "Nil" first, so that an assigned value does not inherit it.
void SetPropertySievingIsEmpty(const View::Unit* value, Construction::Unit& composite, const NameRef& name,
                               Construction::UnitFactory& factory);
// A new Guid unit as the named property, replacing the old one with its traits.
void SetGuidProperty(const Common::Guid& value, Construction::Unit& composite, const NameRef& name,
                     Construction::UnitFactory& factory);
// Writes the GUID into the named Guid property in place, so that its traits stay; a property of
// another value type throws 0xFA000A; a missing one is made bare.
void WriteGuidProperty(const Common::Guid& value, Construction::Unit& composite, const NameRef& name,
                       Construction::UnitFactory& factory);

}  // namespace Modification
}  // namespace Por

#endif  // VELRUN_POR_OBJECT_PROPERTIES_H_
