// Basic vocabulary shared by every subsystem: wide text and the non-copyable base.
#ifndef VELRUN_COMMON_TYPES_H_
#define VELRUN_COMMON_TYPES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace Common {

// Wide text is UTF-16 everywhere, whatever wchar_t is on this platform.
using WChar = char16_t;
using WString = std::u16string;
using WStringView = std::u16string_view;

// Base of most classes: no copies, virtual destructor.
class NonCopyable {
 public:
  NonCopyable() = default;
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
  virtual ~NonCopyable() = default;
};

// Widens narrow text byte by byte (no decoding), as error texts and field names are widened.
inline WString WidenBytes(std::string_view text) {
  WString out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(static_cast<WChar>(c));
  return out;
}

}  // namespace Common

#endif  // VELRUN_COMMON_TYPES_H_
