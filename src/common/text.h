// Text conversion: UTF-16 <-> UTF-8 and base64.
#ifndef VELRUN_COMMON_TEXT_H_
#define VELRUN_COMMON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/types.h"

namespace Common {

// Stops at `length` units or the first zero unit. Unpaired surrogates take the three-byte form of
// their value, so they survive a round trip. Always true.
bool Utf16ToUtf8(std::string& out, const WChar* text, size_t length);
// Stops at `length` bytes or the first zero byte. The text is produced in every case; malformed
// input gives U+FFFD (or the overlong value) and false.
bool Utf8ToUtf16(WString& out, const char* text, size_t length);

// Convenience forms over whole strings (embedded zeros end the conversion as above).
inline std::string ToUtf8(WStringView text) {
  std::string out;
  Utf16ToUtf8(out, text.data(), text.size());
  return out;
}
inline WString FromUtf8(std::string_view text) {
  WString out;
  Utf8ToUtf16(out, text.data(), text.size());
  return out;
}

// Standard base64 with padding, no line breaks, no terminating zero. `out` needs 4 characters per
// started group of 3 bytes; returns the end of the written text.
template <typename Char>
Char* Base64Encode(Char* out, const uint8_t* begin, const uint8_t* end);
std::string Base64Encode(const uint8_t* data, size_t size);

}  // namespace Common

#endif  // VELRUN_COMMON_TEXT_H_
