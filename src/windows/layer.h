// The operating-system layer object: one process-wide object whose virtual operations stand
// one-for-one for the Win32 entry points that the registry access and the date texts call.
//
// `LayerNT` forwards each operation to the POSIX stand-in of windows/api_*.h; `Layer9x`, chosen when
// the reported version belongs to the 9x family, converts wide texts to the ANSI code page (UTF-8
// here) and calls the ANSI twins. Callers use `CurrentLayer` and never ask which variant it holds.
// The operations without a Linux meaning are listed in windows/layer_slots.def.
#ifndef VELRUN_WINDOWS_LAYER_H_
#define VELRUN_WINDOWS_LAYER_H_

#include "windows/win32_types.h"

namespace Windows {

class LayerNT {
 public:
  LayerNT() = default;
  LayerNT(const LayerNT&) = delete;
  LayerNT& operator=(const LayerNT&) = delete;
  virtual ~LayerNT();

#define VELRUN_LAYER_IMPL(slot, Return, Name, Params) virtual Return Name Params;
#define VELRUN_LAYER_STUB(slot, Return, Name, Params, Failure) virtual Return Name Params;
#include "windows/layer_slots.def"
#undef VELRUN_LAYER_IMPL
#undef VELRUN_LAYER_STUB
};

class Layer9x : public LayerNT {
 public:
  LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, HKEY* result) override;
  LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR key_class, DWORD options,
                       REGSAM access, SECURITY_ATTRIBUTES* security, HKEY* result,
                       DWORD* disposition) override;
  LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                     LPWSTR key_class, DWORD* class_length, FILETIME* last_write) override;
  LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                     DWORD* type, BYTE* data, DWORD* data_size) override;
  LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey) override;
  LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                      DWORD size) override;
  LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                        DWORD* size) override;
  LONG RegDeleteValueW(HKEY key, LPCWSTR name) override;
  DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) override;
  int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int capacity) override;
  int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture,
                     LPWSTR out, int capacity) override;
  int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture,
                     LPWSTR out, int capacity) override;
  // Slot 94, the 9x variant's own.
  virtual BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data);
};

// A LayerNT when GetVersion() has its high bit clear, else a Layer9x; owned by the caller.
LayerNT* CreateLayer();

// The process-wide layer object: created by a static initialiser, destroyed at exit (null before
// and after).
extern LayerNT* CurrentLayer;

// Makes `CurrentLayer` point to `layer` until the scope ends. Tests only.
class LayerOverride {
 public:
  explicit LayerOverride(LayerNT* layer) : previous_(CurrentLayer) { CurrentLayer = layer; }
  ~LayerOverride() { CurrentLayer = previous_; }
  LayerOverride(const LayerOverride&) = delete;
  LayerOverride& operator=(const LayerOverride&) = delete;

 private:
  LayerNT* previous_;
};

}  // namespace Windows

#endif  // VELRUN_WINDOWS_LAYER_H_
