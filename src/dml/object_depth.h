// The nesting limit of stored objects. Stores copy, flatten, compare and rebuild an object one
// call per level, and every read must be able to rebuild what was stored, so an object (or a diff)
// nested deeper than units from outside may nest (Por::kMaxUnitNesting) is refused before a store
// touches it.
#ifndef VELRUN_DML_OBJECT_DEPTH_H_
#define VELRUN_DML_OBJECT_DEPTH_H_

#include "por/view.h"

namespace Dml {

// Throws 0xFC0011 "DML: Unsupported object format." when `unit` nests deeper than the limit; walks
// no further than one level past it.
void CheckObjectDepth(const Por::View::Unit& unit);

}  // namespace Dml

#endif  // VELRUN_DML_OBJECT_DEPTH_H_
