#include "windows/layer.h"

#include "common/system_messages.h"
#include "windows/api_environment.h"
#include "windows/api_locale.h"
#include "windows/api_registry.h"
#include "windows/last_error.h"
#include "windows/version.h"

namespace Windows {

LayerNT::~LayerNT() = default;

#define VELRUN_LAYER_IMPL(slot, Return, Name, Params)
#define VELRUN_LAYER_STUB(slot, Return, Name, Params, Failure) \
  Return LayerNT::Name Params {                                \
    SetLastError(Common::Win32::kCallNotImplemented);          \
    return Failure;                                            \
  }
#include "windows/layer_slots.def"
#undef VELRUN_LAYER_IMPL
#undef VELRUN_LAYER_STUB

LONG LayerNT::RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, HKEY* result) {
  return Api::RegOpenKeyExW(key, subkey, options, access, result);
}

LONG LayerNT::RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR key_class, DWORD options,
                              REGSAM access, SECURITY_ATTRIBUTES* security, HKEY* result,
                              DWORD* disposition) {
  return Api::RegCreateKeyExW(key, subkey, reserved, key_class, options, access, security, result,
                              disposition);
}

LONG LayerNT::RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                            LPWSTR key_class, DWORD* class_length, FILETIME* last_write) {
  return Api::RegEnumKeyExW(key, index, name, name_length, reserved, key_class, class_length, last_write);
}

LONG LayerNT::RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                            DWORD* type, BYTE* data, DWORD* data_size) {
  return Api::RegEnumValueW(key, index, name, name_length, reserved, type, data, data_size);
}

LONG LayerNT::RegDeleteKeyW(HKEY key, LPCWSTR subkey) { return Api::RegDeleteKeyW(key, subkey); }

LONG LayerNT::RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                             DWORD size) {
  return Api::RegSetValueExW(key, name, reserved, type, data, size);
}

LONG LayerNT::RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                               DWORD* size) {
  return Api::RegQueryValueExW(key, name, reserved, type, data, size);
}

LONG LayerNT::RegDeleteValueW(HKEY key, LPCWSTR name) { return Api::RegDeleteValueW(key, name); }

DWORD LayerNT::ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  return Api::ExpandEnvironmentStringsW(source, destination, size);
}

int LayerNT::GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int capacity) {
  return Api::GetLocaleInfoW(locale, type, data, capacity);
}

int LayerNT::GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out,
                            int capacity) {
  return Api::GetTimeFormatW(locale, flags, time, picture, out, capacity);
}

int LayerNT::GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR out,
                            int capacity) {
  return Api::GetDateFormatW(locale, flags, date, picture, out, capacity);
}

// The system offers RegDeleteKeyExW, so the fallback to slot 43 is never taken here.
LONG LayerNT::RegDeleteKeyExW(HKEY key, LPCWSTR subkey, REGSAM view, DWORD reserved) {
  return Api::RegDeleteKeyExW(key, subkey, view, reserved);
}

// A 64-bit process has no WOW64 redirection: the fallback of a system without the entry points.
BOOL LayerNT::Wow64DisableWow64FsRedirection(void**) { return kFalse; }
BOOL LayerNT::Wow64RevertWow64FsRedirection(void*) { return kFalse; }

LayerNT* CreateLayer() {
  if (IsNtFamily(GetVersion())) return new LayerNT();
  return new Layer9x();
}

LayerNT* CurrentLayer = nullptr;

namespace {

// Creates the layer object at load and destroys it at exit.
struct LayerLifetime {
  LayerLifetime() { CurrentLayer = CreateLayer(); }
  ~LayerLifetime() {
    delete CurrentLayer;
    CurrentLayer = nullptr;
  }
};
LayerLifetime g_layer_lifetime;

}  // namespace

}  // namespace Windows
