// Por::Util::UnitToText: a unit as an indented multi-line text for logs, error messages and the
// printable form of units in scripts. One line per unit (name, value type, value); traits in square
// brackets below their unit, all on one line; members indented two spaces below their parent:
//
//    Root (Composite)
//      [Is (Common::String) = x]
//      a (unsigned long) = 5
#ifndef VELRUN_POR_UTIL_UNIT_TO_TEXT_H_
#define VELRUN_POR_UTIL_UNIT_TO_TEXT_H_

#include "common/types.h"
#include "por/view.h"

namespace Por {
namespace Util {

Common::WString UnitToText(const View::Unit& unit);

// "1" or "0".
const char* BoolToText(bool value);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_UNIT_TO_TEXT_H_
