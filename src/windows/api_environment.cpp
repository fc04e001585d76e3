#include "windows/api_environment.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/system_messages.h"
#include "common/text.h"
#include "windows/ansi_text.h"
#include "windows/last_error.h"

namespace Windows {
namespace Api {

Common::WString ExpandEnvironment(Common::WStringView text) {
  Common::WString out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find(u'%', pos);
    if (open == Common::WStringView::npos) break;
    const size_t close = text.find(u'%', open + 1);
    if (close == Common::WStringView::npos) break;
    out.append(text.substr(pos, open - pos));
    const Common::WStringView name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(Common::ToUtf8(name).c_str());
    if (value != nullptr) {
      out += Common::FromUtf8(value);
      pos = close + 1;
    } else {
      // Not a variable: keep the first "%" and look for a name from the second one on.
      out.append(text.substr(open, close - open));
      pos = close;
    }
  }
  out.append(text.substr(pos));
  return out;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(Common::Win32::kInvalidParameter);
    return 0;
  }
  const Common::WString expanded = ExpandEnvironment(source);
  const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  if (destination != nullptr && size >= needed)
    std::memcpy(destination, expanded.c_str(), needed * sizeof(Common::WChar));
  return needed;
}

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(Common::Win32::kInvalidParameter);
    return 0;
  }
  const Common::WString wide = WideFromAnsi(source, std::strlen(source));
  const Common::WString expanded = ExpandEnvironment(wide);
  const std::string ansi = AnsiFromWide(expanded.data(), expanded.size());
  const DWORD needed = static_cast<DWORD>(ansi.size() + 1);
  if (destination != nullptr && size >= needed) std::memcpy(destination, ansi.c_str(), needed);
  return needed;
}

}  // namespace Api
}  // namespace Windows
