// Conversions between UTF-16 and the ANSI code page of the platform layer (UTF-8 here), for the
// ANSI twins of the Win32 calls and the 9x variant of the layer object.
#ifndef VELRUN_WINDOWS_ANSI_TEXT_H_
#define VELRUN_WINDOWS_ANSI_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "windows/win32_types.h"

namespace Windows {

// Whole texts; embedded NULs are kept (each NUL-separated piece converted on its own).
std::string AnsiFromWide(const Common::WChar* text, size_t units);
Common::WString WideFromAnsi(const char* text, size_t bytes);

// A converted argument: keeps the text alive for a call and gives null for a null input.
class AnsiArgument {
 public:
  explicit AnsiArgument(LPCWSTR text);
  LPCSTR get() const { return null_ ? nullptr : text_.c_str(); }

 private:
  bool null_;
  std::string text_;
};

class WideArgument {
 public:
  explicit WideArgument(LPCSTR text);
  LPCWSTR get() const { return null_ ? nullptr : text_.c_str(); }

 private:
  bool null_;
  Common::WString text_;
};

inline bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// String data of a value between its UTF-16 bytes and its ANSI bytes (an odd last byte is dropped).
std::vector<uint8_t> AnsiDataFromWide(const BYTE* data, size_t size);
std::vector<uint8_t> WideDataFromAnsi(const BYTE* data, size_t size);

}  // namespace Windows

#endif  // VELRUN_WINDOWS_ANSI_TEXT_H_
