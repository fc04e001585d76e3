#include "windows/ansi_text.h"

#include <cstring>

#include "common/text.h"

namespace Windows {

std::string AnsiFromWide(const Common::WChar* text, size_t units) {
  std::string out;
  size_t start = 0;
  while (start <= units) {
    size_t end = start;
    while (end < units && text[end] != 0) ++end;
    std::string piece;
    Common::Utf16ToUtf8(piece, text + start, end - start);
    out += piece;
    if (end == units) break;
    out.push_back('\0');
    start = end + 1;
  }
  return out;
}

Common::WString WideFromAnsi(const char* text, size_t bytes) {
  Common::WString out;
  size_t start = 0;
  while (start <= bytes) {
    size_t end = start;
    while (end < bytes && text[end] != '\0') ++end;
    Common::WString piece;
    Common::Utf8ToUtf16(piece, text + start, end - start);
    out += piece;
    if (end == bytes) break;
    out.push_back(0);
    start = end + 1;
  }
  return out;
}

AnsiArgument::AnsiArgument(LPCWSTR text) : null_(text == nullptr) {
  if (text != nullptr) text_ = AnsiFromWide(text, std::char_traits<Common::WChar>::length(text));
}

WideArgument::WideArgument(LPCSTR text) : null_(text == nullptr) {
  if (text != nullptr) text_ = WideFromAnsi(text, std::strlen(text));
}

std::vector<uint8_t> AnsiDataFromWide(const BYTE* data, size_t size) {
  Common::WString wide(size / 2, 0);
  if (!wide.empty()) std::memcpy(&wide[0], data, wide.size() * 2);
  const std::string ansi = AnsiFromWide(wide.data(), wide.size());
  return std::vector<uint8_t>(ansi.begin(), ansi.end());
}

std::vector<uint8_t> WideDataFromAnsi(const BYTE* data, size_t size) {
  const Common::WString wide = WideFromAnsi(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> out(wide.size() * 2);
  if (!out.empty()) std::memcpy(out.data(), wide.data(), out.size());
  return out;
}

}  // namespace Windows
