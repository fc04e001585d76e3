// Base64 texts: the strict decoder and the text-level encode and decode of byte strings.
//
// The decoder accepts the standard alphabet with '=' padding and skips TAB, LF, CR and space
// anywhere; every other character fails it. Pure functions, safe from any thread.
#ifndef VELRUN_COMMON_BASE64_H_
#define VELRUN_COMMON_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Common {

// What each character below 128 is in base64 text: a symbol's value (0 to 63), or one of the
// classes above 63.
struct Base64Classes {
  static constexpr uint8_t kInvalid = 64;
  static constexpr uint8_t kSpace = 65;
  static constexpr uint8_t kPad = 66;
  uint8_t value[128];
  constexpr Base64Classes() : value() {
    for (auto& v : value) v = kInvalid;
    for (int i = 0; i < 26; ++i) {
      value['A' + i] = static_cast<uint8_t>(i);
      value['a' + i] = static_cast<uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(52 + i);
    value[int{'+'}] = 62;
    value[int{'/'}] = 63;
    value[int{'\t'}] = value[int{'\n'}] = value[int{'\r'}] = value[int{' '}] = kSpace;
    value[int{'='}] = kPad;
  }
};
inline constexpr Base64Classes kBase64Classes;

// Decodes [begin, end) into `out`, which has room for at least ((end - begin) / 4) * 3 bytes.
// Returns the end of the written bytes, or null when the input is not valid base64 (a partial
// group without padding, padding at the wrong place, a character outside the alphabet).
uint8_t* Base64Decode(uint8_t* out, const char* begin, const char* end);

// Standard base64 with '=' padding and no line breaks; empty for no bytes.
std::string Base64EncodeText(const uint8_t* data, size_t size);
inline std::string Base64EncodeText(const std::vector<uint8_t>& bytes) {
  return Base64EncodeText(bytes.data(), bytes.size());
}

// The bytes of `text`; empty for a text of 3 characters or fewer and for invalid base64. Never
// fails.
std::vector<uint8_t> Base64DecodeText(const std::string& text);

}  // namespace Common

#endif  // VELRUN_COMMON_BASE64_H_
