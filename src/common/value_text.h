// Text forms of values shared by the unit model and its bridges: narrowing of wide text to its low
// bytes, and the printf-style number texts ("%lli", "%llu", "%g") without the C locale.
#ifndef VELRUN_COMMON_VALUE_TEXT_H_
#define VELRUN_COMMON_VALUE_TEXT_H_

#include <cstdint>
#include <string>

#include "common/types.h"

namespace Common {

// The low byte of each UTF-16 code unit, up to the first code unit whose low byte is zero.
std::string WStringToNarrow(WStringView text);

// Signed values sign-extended and written as "%lli", unsigned zero-extended as "%llu".
std::string ToString(int64_t value);
std::string ToString(uint64_t value);
// "%g": six significant digits, the shorter of fixed and exponent form, no trailing zeros; "inf",
// "-inf", "nan" and "-nan" as the C library writes them. Independent of the C locale.
std::string ToString(double value);

}  // namespace Common

#endif  // VELRUN_COMMON_VALUE_TEXT_H_
