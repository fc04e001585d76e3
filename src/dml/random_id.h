// Random identifiers of objects the Dml layers make themselves (counter templates, operation
// definitions).
#ifndef VELRUN_DML_RANDOM_ID_H_
#define VELRUN_DML_RANDOM_ID_H_

#include "common/error.h"
#include "common/guid.h"

namespace Dml {

// A new random (version 4) GUID. When no random bytes are to be had it throws Dml error 0xFC0001
// rather than hand out an id that is not unique.
Common::Guid NewRandomId(Common::LineTag tag);

}  // namespace Dml

#endif  // VELRUN_DML_RANDOM_ID_H_
