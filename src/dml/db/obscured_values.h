// Secret values in the first schema's files: units marked with the trait "Obscured" (a password,
// say) are kept out of the tuple table, and the marked rows that older versions wrote are removed
// once per file.
#ifndef VELRUN_DML_DB_OBSCURED_VALUES_H_
#define VELRUN_DML_DB_OBSCURED_VALUES_H_

#include <string>

#include "data/database.h"
#include "por/util/unit_walker.h"
#include "por/view.h"

namespace Dml {

// The trait that marks a secret value; compared byte-wise.
constexpr const char* kObscuredTrait = "Obscured";

// Walks a unit depth-first into `walker` (value, properties or elements, traits: the order of
// Por::Util::Walk), leaving out every unit that carries a trait "Obscured" (a property, an array
// element or a trait value) with the name it stands under and its whole subtree. A marked root
// yields nothing.
void WalkWithoutObscured(const Por::View::Unit& unit, Por::Util::UnitWalker& walker);

// Deletes from the tuple table `table` the rows of every marked unit of every object: its own
// value row and the rows below it (paths that continue its path by a property or trait step), in
// that object only; then every "^Obscured" trait row. Runs outside an explicit transaction and
// throws the data layer's errors.
void RemoveObscuredValues(Data::Connection& connection, const std::string& table);

}  // namespace Dml

#endif  // VELRUN_DML_DB_OBSCURED_VALUES_H_
