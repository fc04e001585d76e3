// The UTF-8 form of one code point, for converters that decide themselves what to do with
// surrogates and zeros.
#ifndef VELRUN_COMMON_UTF8_H_
#define VELRUN_COMMON_UTF8_H_

#include <cstdint>
#include <string>

namespace Common {

// Appends the UTF-8 bytes of one code point (up to U+10FFFF; a surrogate value takes the
// three-byte form).
void AppendUtf8(std::string& out, uint32_t code_point);

}  // namespace Common

#endif  // VELRUN_COMMON_UTF8_H_
