// The Win32 vocabulary of the platform layer: integer and handle types, the time records, and the
// registry and locale constants that the stand-ins of windows/api_*.h take and answer.
//
// These are declarations of our own, shaped after what the callers expect; records that no stand-in
// fills are opaque (declared, never defined), so that the layer object can name them in its slots.
#ifndef VELRUN_WINDOWS_WIN32_TYPES_H_
#define VELRUN_WINDOWS_WIN32_TYPES_H_

#include <cstdint>

#include "common/types.h"

namespace Windows {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using UINT = uint32_t;
using SHORT = int16_t;
using ATOM = uint16_t;
using WCHAR = Common::WChar;
using LPCWSTR = const Common::WChar*;
using LPWSTR = Common::WChar*;
using LPCSTR = const char*;
using LPSTR = char*;
using UINT_PTR = uintptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LCID = DWORD;
using LCTYPE = DWORD;
using REGSAM = DWORD;

constexpr BOOL kFalse = 0;
constexpr BOOL kTrue = 1;

// Handles: distinct opaque pointer types.
using HANDLE = void*;
using HKEY = struct HKEY__*;
using HWND = struct HWND__*;
using HINSTANCE = struct HINSTANCE__*;
using HMODULE = HINSTANCE;
using HMENU = struct HMENU__*;
using HFONT = struct HFONT__*;
using HDC = struct HDC__*;
using HKL = struct HKL__*;

inline HANDLE InvalidHandleValue() { return reinterpret_cast<HANDLE>(~uintptr_t{0}); }

// Calendar time, field order as the system stores it.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

inline uint64_t FileTimeValue(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME MakeFileTime(uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Records that only the unimplemented slots of the layer object name.
struct WNDCLASSEXW;
struct MSG;
struct DLGTEMPLATE;
struct WIN32_FIND_DATAW;
struct SECURITY_ATTRIBUTES;
struct LOGFONTW;
struct TEXTMETRICW;
struct OPENFILENAMEW;
struct STARTUPINFOW;
struct PROCESS_INFORMATION;
struct NUMBERFMTW;
struct SHELLEXECUTEINFOW;
struct SHFILEINFOW;
struct ITEMIDLIST;
struct NOTIFYICONDATAW;
struct NOTIFYICONDATAA;
struct PROCESSENTRY32W;
struct MODULEENTRY32W;
struct CREDENTIALW;
struct SYSTEM_INFO;
using DLGPROC = intptr_t (*)(HWND, UINT, WPARAM, LPARAM);
using FONTENUMPROCW = int (*)(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM);

// Registry value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Registry access rights and options.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE_ACCESS = 0x00010000;  // DELETE
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM WRITE_DAC = 0x00040000;
constexpr REGSAM WRITE_OWNER = 0x00080000;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The predefined root keys (sign-extended, as handles of that kind are).
inline HKEY PredefinedKey(uint32_t value) {
  return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(value)));
}
inline HKEY HkeyClassesRoot() { return PredefinedKey(0x80000000u); }
inline HKEY HkeyCurrentUser() { return PredefinedKey(0x80000001u); }
inline HKEY HkeyLocalMachine() { return PredefinedKey(0x80000002u); }
inline HKEY HkeyUsers() { return PredefinedKey(0x80000003u); }

// Locale information types.
constexpr LCTYPE LOCALE_S1159 = 0x28;
constexpr LCTYPE LOCALE_S2359 = 0x29;
constexpr LCTYPE LOCALE_SDAYNAME1 = 0x2A;           // Monday; 0x2B..0x30 follow, Sunday last
constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x31;     // ..0x37
constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x38;         // ..0x43
constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x44;   // ..0x4F
constexpr LCTYPE LOCALE_SSHORTDATE = 0x1F;
constexpr LCTYPE LOCALE_SLONGDATE = 0x20;
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;
constexpr LCTYPE LOCALE_SMONTHNAME13 = 0x100E;
constexpr LCTYPE LOCALE_SABBREVMONTHNAME13 = 0x100F;
constexpr LCID LOCALE_USER_DEFAULT = 0x400;

}  // namespace Windows

#endif  // VELRUN_WINDOWS_WIN32_TYPES_H_
