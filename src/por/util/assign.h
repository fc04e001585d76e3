// Assignment: writes the value of a source unit into an existing destination unit of the same shape,
// in place, keeping the destination's traits, its extra properties and the identity of its parts.
#ifndef VELRUN_POR_UTIL_ASSIGN_H_
#define VELRUN_POR_UTIL_ASSIGN_H_

#include "por/unit_factory.h"

namespace Por {
namespace Util {

// Throws Por::ModuleError when the source cannot be assigned, changing nothing:
// 0xFA0012 a source trait (at any level) is missing from the destination;
// 0xFA0011 the value types differ (at any level);
// 0xFA0010 a source property has no same-named destination property.
void CheckAssign(Modification::Unit& destination, const View::Unit& source);

// Checks the whole pair, then assigns: scalars and complex values are set, arrays get copies of the
// source elements (and nothing else), composites are assigned property by property. Failures of the
// factory or of memory during the assignment may leave the destination partly assigned.
void PerformAssign(Modification::Unit& destination, const View::Unit& source, Construction::UnitFactory& factory);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_ASSIGN_H_
