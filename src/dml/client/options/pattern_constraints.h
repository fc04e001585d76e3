// The check every store makes of a read request's pattern before it reads: a constraint that no
// object can meet as written is refused alike on every store, instead of matching nothing in memory
// and failing the SQL stores' query in their own ways.
#ifndef VELRUN_DML_CLIENT_OPTIONS_PATTERN_CONSTRAINTS_H_
#define VELRUN_DML_CLIENT_OPTIONS_PATTERN_CONSTRAINTS_H_

#include "common/error.h"
#include "dml/client/options/report_specification.h"

namespace Dml {

// Malformed constraints, on any pattern unit (properties, the pattern of "Not", the alternatives
// of "Or" and the values of "Is", "Source", "PrimaryKey" and "ForeignKey", which the SQL stores read
// as patterns): a trait name the matcher does not know ("ObjectID" on the root aside);
// "EqualValue" over a value of another type than the unit's own; "ValueIn" or "In" over something
// that is not an array; "Greater", "GreaterEqual", "Less", "LessEqual" over a Nil or over a value of
// another type than the unit's own; "Between" without "From" or "To", or with bounds of another
// type than the unit's (or Nil); "Like" over or on something that is not a String;
// "IncludedInArray" or "ValueIncludedInArray" on a unit that is not an array; a pattern nested
// deeper than units may nest.
//
// Empty when the pattern has none; otherwise 0xFC0023 "DML: The request specification '{0}' with
// options '{1}' is invalid." over 0xFC0023 "DML: Illegal pattern item on '{0}'." naming the unit's
// path and the trait ("c.n^Greater"); for an unknown name that is caused by 0xFA000E "POR: Name
// '{0}' of the trait is not registered for pattern.".
Common::Error CheckPatternConstraints(const ReportSpecification& request);

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPTIONS_PATTERN_CONSTRAINTS_H_
