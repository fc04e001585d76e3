// The translation of a read request into one SQL select over the tuple tables: every leaf path of
// the pattern becomes a tuple variable joined to the first by subject, its value and constraint
// traits become conditions, "Not" sub-patterns become nested selects of subjects to leave out, and
// the request's sorting, limit, offset, counter and excluded ids complete the query.
//
// Pattern items:
//   a scalar without traits      equality (a Nil only requires the property to exist)
//   "Is", "Not", "Source", "PrimaryKey", "ForeignKey"
//                                their value is matched as a pattern at the trait's path ("Not":
//                                the object must not match it); any trait drops the implicit
//                                equality of the unit's own value
//   "AnyValue", "EqualValue", "Less", "LessEqual", "Greater", "GreaterEqual", "In"/"ValueIn",
//   "ValueIncludedInArray", "Like", "Between" {From, To}
//                                conditions on the unit's value
//   an array                     only with "ValueIncludedInArray", "AnyValue" or "Like"; in
//                                dialect 0 "ValueIncludedInArray" selects the subjects with an
//                                element row of the value or an ARRAY row holding it
//                                (array_holds.h)
// Errors (code 1): "DML: Illegal pattern item on '{0}'." (the unit's path) caused by "DML: Trait
// '{0}' is prohibited.", "DML: Array matching is not supported.", "DML: The value is not scalar.",
// or the unit model's error of a constraint's operand (a type mismatch, a missing "From"). A "Not"
// whose pattern names no value, and a pattern nested deeper than Por::kMaxUnitNesting, fail with
// Dml error 0xFC0014 "DML: Tuple query is invalid.". Errors of the recipient pass unchanged.
//
// Texts: in dialect 1 a Double is written as the first schema's rows hold it (v1_double_text.h);
// in dialect 0 as the flat form writes it, always bound as text.
//
// Thread safety: a translation uses only its own objects and the recipient, so translations may run
// at once over one recipient when the recipient's answers are safe to share (the base class's are).
#ifndef VELRUN_DML_SQL_PATTERN_TO_SQL_H_
#define VELRUN_DML_SQL_PATTERN_TO_SQL_H_

#include <memory>
#include <string>

#include "common/types.h"
#include "dml/client/options/report_specification.h"
#include "dml/sql/query_recipient.h"
#include "dml/sql/value_bindings.h"

namespace Dml {

struct TupleQuerySql {
  // Dialect 0: rows (Subject, Predicate, Value, ValueType) of the matching subjects, each subject's
  // rows together, subjects in sort order. Dialect 1: their Subject column. With "Counter": one
  // row, the count. Empty when the pattern names no value (an empty composite): nothing to query.
  Common::WString text;
  // The query's constants, to be applied to the command prepared from the text.
  std::shared_ptr<SqliteValueBindings> bindings;

  // The text as the data layer takes it: each UTF-16 unit's low byte (table names are the store
  // name's bytes, everything else is ASCII).
  std::string NarrowText() const;
};

TupleQuerySql BuildTupleQuerySql(const ReportSpecification& spec, PathConsumer& consumer,
                                 SqlQueryRecipient& recipient);
TupleQuerySql BuildTupleQuerySql(const ReportSpecification& spec, SqlQueryRecipient& recipient);

}  // namespace Dml

#endif  // VELRUN_DML_SQL_PATTERN_TO_SQL_H_
