// Builders of the meta traits that mark the records of the remote interfaces on the wire: the
// type meta of a record's root entry and the field metas of its fields.
#ifndef VELRUN_BINDING_TYPE_METAS_H_
#define VELRUN_BINDING_TYPE_METAS_H_

#include "common/types.h"
#include "serialization/serializer.h"

namespace Tol {

// Fills `out` with one trait {"Is", "StringValue", type_name}.
void MakeTypeTraits(const Common::WString& type_name, Serialization::TraitList& out);
// Fills "CreationTime", "StartTime" and "FinishTime" each with [{"Measure", "StringValue",
// "seconds"}].
void MakeActivityTimePeriodTraitMap(Serialization::TraitMap& out);

}  // namespace Tol

#endif  // VELRUN_BINDING_TYPE_METAS_H_
