// Por::Flat::ValueToText: the text of a unit's scalar value, as the SQL layer passes it as a query
// parameter.
#ifndef VELRUN_POR_FLAT_VALUE_TO_TEXT_H_
#define VELRUN_POR_FLAT_VALUE_TO_TEXT_H_

#include "common/types.h"
#include "por/view.h"

namespace Por {
namespace Flat {

// Strings as they are; Boolean "1"/"0"; integers in decimal; Double as "%g"; GUIDs in their
// 36-character form; a Blob one character per byte; an Error "<code>: <text>" of its top record.
// Nil, Array and Composite have no text: false, and `text` is left as it was.
bool ValueToText(const View::Unit& unit, Common::WString& text);

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_VALUE_TO_TEXT_H_
