// What a tuple query decides of a pattern exactly, and the pattern it can decide in its place.
//
// The rows of an object cannot answer every pattern as Por::Util::MatchesPattern does: an array
// may be one row holding its stream (arrays of composites, arrays that are not Searchable) or a
// set of element rows; a composite property has rows only for its leaves, so a bare Nil that asks
// for its presence finds nothing; a composite has no row to compare with "EqualValue"; "Or" and
// "IncludedInArray" have no SQL; the first schema keeps Doubles as six digits. A store reads such a
// request with the relaxed pattern, which selects at least every object the request selects, and
// matches what it read against the request's own pattern.
//
// A pattern of more values than one SQLite select may join (it joins at most 64 tables) is
// relaxed too: the query keeps the first 48 values, the match decides the rest.
//
// Relaxing drops what the rows cannot decide (a property, or a trait of a composite, "Not"
// included), keeps everything else, turns an array property into a bare Nil (the property exists:
// every array has rows at its own predicate) and a composite's "EqualValue" into equalities of the
// operand's scalar leaves. Traits the matcher does not know are kept (the stores refuse them before
// they query: pattern_constraints.h).
#ifndef VELRUN_DML_SQL_QUERY_DECISION_H_
#define VELRUN_DML_SQL_QUERY_DECISION_H_

#include <memory>

#include "por/unit_factory.h"

namespace Dml {

// `exact_doubles`: the rows keep a Double so that equality and order of the SQL are the
// matcher's, and the query decides "ValueIncludedInArray" over a scalar (Nil, Blob and Error
// aside) on every form of array (the second schema, through array_holds.h); false for the first
// schema's six-digit texts and its arrays, which its rows do not hold.
bool QueryDecides(const Por::View::Unit& pattern, bool exact_doubles);

// A composite pattern the query decides that selects at least what `pattern` selects; `{}` when
// nothing of it can be decided, or what can names no value (a root of "Not" alone): every object is
// then to be read and matched.
std::unique_ptr<Por::Construction::Unit> RelaxForQuery(const Por::View::Unit& pattern, bool exact_doubles,
                                                       Por::Construction::UnitFactory& factory);

}  // namespace Dml

#endif  // VELRUN_DML_SQL_QUERY_DECISION_H_
