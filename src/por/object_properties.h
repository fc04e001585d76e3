// Setters of the properties of plain data objects (the units behind Por::BaseObject classes), which
// keep the marks a schema put on a property's value across an assignment.
#ifndef VELRUN_POR_OBJECT_PROPERTIES_H_
#define VELRUN_POR_OBJECT_PROPERTIES_H_

#include "common/guid.h"
#include "por/unit_factory.h"

namespace Por {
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

}  // namespace Modification
}  // namespace Por

#endif  // VELRUN_POR_OBJECT_PROPERTIES_H_
