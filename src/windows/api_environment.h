// Stand-in of the Win32 environment-string expansion over the process environment.
#ifndef VELRUN_WINDOWS_API_ENVIRONMENT_H_
#define VELRUN_WINDOWS_API_ENVIRONMENT_H_

#include "common/types.h"
#include "windows/win32_types.h"

namespace Windows {
namespace Api {

// Replaces each %NAME% by the variable's value; an unknown name and a lone "%" stay as written.
// Names are case-sensitive, as the environment is here.
Common::WString ExpandEnvironment(Common::WStringView text);

// The length needed, in characters with the terminating NUL; the text is written only when it fits
// into `size` characters. A null source gives 0 with ERROR_INVALID_PARAMETER.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
// ANSI twin: UTF-8 texts, sizes in bytes.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);

}  // namespace Api
}  // namespace Windows

#endif  // VELRUN_WINDOWS_API_ENVIRONMENT_H_
