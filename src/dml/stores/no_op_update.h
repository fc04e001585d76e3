// The no-op update test: whether an update's diff changes anything that matters. Writers above the
// stores complete such updates at once and write nothing.
#ifndef VELRUN_DML_STORES_NO_OP_UPDATE_H_
#define VELRUN_DML_STORES_NO_OP_UPDATE_H_

#include "por/view.h"

namespace Dml {

// The diff changes nothing but "DmlTimeStamp": it carries exactly one trait (a packed diff's
// "PackedDiff" marker) and is a composite whose only property is "DmlTimeStamp". A diff that is
// not a composite changes more than the stamp.
bool IsTimeStampOnlyDiff(const Por::View::Unit& diff);
// The diff carries "EmptyDiff", or IsTimeStampOnlyDiff.
bool IsNoOpUpdate(const Por::View::Unit& diff);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_NO_OP_UPDATE_H_
