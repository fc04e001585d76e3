// Upper- and lower-case mapping of wide text, independent of the process's C locale.
#ifndef VELRUN_COMMON_TEXT_CASE_H_
#define VELRUN_COMMON_TEXT_CASE_H_

#include "common/types.h"

namespace Common {

// Map the text in place with the simple (one character to one character) Unicode case mapping;
// the length in UTF-16 units never changes. An empty text gives true; on failure the text is left
// as it was and false returned.
bool ToUpper(WString& text);
bool ToLower(WString& text);

}  // namespace Common

#endif  // VELRUN_COMMON_TEXT_CASE_H_
