// Stand-ins of the Win32 registry calls over the emulated registry (windows/registry_store.h).
//
// They take and answer what the Win32 calls do: wide names, byte data, the predefined root keys,
// a handle per opened key, a Win32 error code as the result. A handle names a key, not an open
// file: each call is one session of the store, which holds no lock once the call returns. Handles
// are looked up in a table, so a closed or made-up handle gives ERROR_INVALID_HANDLE, never a wild
// read.
//
// The 32- and 64-bit view flags are accepted and ignored: both views share one store. The ANSI
// twins take UTF-8 (the ANSI code page here) and convert the string types REG_SZ, REG_EXPAND_SZ and
// REG_MULTI_SZ to and from the stored UTF-16, as the ANSI calls of the NT family do.
#ifndef VELRUN_WINDOWS_API_REGISTRY_H_
#define VELRUN_WINDOWS_API_REGISTRY_H_

#include "windows/registry_store.h"
#include "windows/win32_types.h"

namespace Windows {
namespace Api {

LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR key_class, DWORD options,
                     REGSAM access, SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                   LPWSTR key_class, DWORD* class_length, FILETIME* last_write);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* data_size);
// A key that still has subkeys is not deleted: ERROR_ACCESS_DENIED.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey);
LONG RegDeleteKeyExW(HKEY key, LPCWSTR subkey, REGSAM view, DWORD reserved);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR key_class, DWORD options,
                     REGSAM access, SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* name_length, DWORD* reserved,
                   LPSTR key_class, DWORD* class_length, FILETIME* last_write);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* name_length, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* data_size);
LONG RegDeleteKeyA(HKEY key, LPCSTR subkey);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
// Counts of subkeys and values and the longest names (in characters) and data (in bytes); the
// class, security and time outputs are answered empty.
LONG RegQueryInfoKeyA(HKEY key, LPSTR key_class, DWORD* class_length, DWORD* reserved, DWORD* subkeys,
                      DWORD* max_subkey_length, DWORD* max_class_length, DWORD* values,
                      DWORD* max_value_name_length, DWORD* max_value_length,
                      DWORD* security_descriptor_length, FILETIME* last_write);

// The change stamp of the hive under a predefined root key; a stamp that equals none for any other
// key. Readers of settings compare it to keep what they read until the hive changes.
RegistryStore::ChangeStamp HiveChangeStamp(HKEY root);

}  // namespace Api
}  // namespace Windows

#endif  // VELRUN_WINDOWS_API_REGISTRY_H_
