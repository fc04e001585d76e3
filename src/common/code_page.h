// Conversions between wide text and the code pages of narrow text.
//
// The ANSI and OEM code pages are UTF-8 here; other code pages go through iconv.
#ifndef VELRUN_COMMON_CODE_PAGE_H_
#define VELRUN_COMMON_CODE_PAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/types.h"

namespace Common {

namespace CodePage {
constexpr uint32_t kAnsi = 0;
constexpr uint32_t kOem = 1;
constexpr uint32_t kThreadAnsi = 3;
constexpr uint32_t kUtf8 = 65001;
}  // namespace CodePage

// Converts `length` bytes (embedded zeros included). Undecodable bytes become U+FFFD. A length of
// 0 gives an empty text and true; false for a code page this system does not know.
bool MultiByteToWide(uint32_t code_page, WString& out, const char* text, size_t length);
// Converts the characters up to `count` or the first zero. Characters the code page cannot show
// become '?'. None gives an empty text and true; on failure `out` is cleared and false returned.
bool WideToMultiByte(uint32_t code_page, std::string& out, const WChar* text, size_t count);
// The same with the OEM (console) code page.
bool WideToOem(std::string& out, const WChar* text, size_t count);

}  // namespace Common

#endif  // VELRUN_COMMON_CODE_PAGE_H_
