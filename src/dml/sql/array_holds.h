// "array_holds_value"(stream, operand): the SQL function with which second-schema queries decide
// "ValueIncludedInArray" on an array the rows keep whole (one ARRAY row of its stream: arrays that
// are not Searchable, or hold composites or elements with traits). It answers 1 when the array of
// the stream has an element whose value equals the operand's (Por::Util::ArrayContainsValue), else
// 0; a stream or operand that cannot be read fails the statement.
#ifndef VELRUN_DML_SQL_ARRAY_HOLDS_H_
#define VELRUN_DML_SQL_ARRAY_HOLDS_H_

#include "common/types.h"
#include "por/view.h"

struct sqlite3_context;
struct sqlite3_value;

namespace Dml {

extern const char kArrayHoldsFunction[];

// The function's second argument for an operand: the hex digits of the operand's unit stream.
Common::WString ArrayHoldsOperandText(const Por::View::Unit& operand);

// The SQLite callback; the decoded operand is kept with the statement between rows.
void ArrayHoldsFunction(sqlite3_context* context, int count, sqlite3_value** arguments);

}  // namespace Dml

#endif  // VELRUN_DML_SQL_ARRAY_HOLDS_H_
