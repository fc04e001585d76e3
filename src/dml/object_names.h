// The names every store keeps alike. The second schema keeps an object as flat predicates, which
// cannot hold an empty property or trait name (it renders as nothing: {"n": {"": 5}} would read back
// as {"n": 5}) or one holding "&dot;" or "&roof;" (it reads back unescaped); so no store takes one:
// a create or an update bringing one is refused with 0xFA0001, as the second schema refuses it,
// before anything is written. Names count where they become predicates: properties reached through
// properties and the traits of those units (not names inside arrays or trait values).
//
// What a first-schema file holds already stays readable, updatable and deletable: an update is
// checked for the names its diff sets, and a diff that removes such a property or trait passes.
// Call these after CheckObjectDepth (object_depth.h), which bounds their walk.
#ifndef VELRUN_DML_OBJECT_NAMES_H_
#define VELRUN_DML_OBJECT_NAMES_H_

#include "por/view.h"

namespace Dml {

void CheckObjectNames(const Por::View::Unit& object);

// `diff`: a packed diff (por/util/diff.h).
void CheckDiffNames(const Por::View::Unit& diff);

}  // namespace Dml

#endif  // VELRUN_DML_OBJECT_NAMES_H_
