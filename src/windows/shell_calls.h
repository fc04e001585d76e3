// The shell-object interfaces the shell directories call, and the guarded forms of those calls.
//
// On Windows these calls run code of shell extensions inside the process and are guarded so that a
// fault there becomes a failing result. Here the shell objects are the system's own, so the guarded
// forms are plain calls: no signal handler catches faults (a fault is a bug to be found, and catching
// SIGSEGV cannot be done safely). The interfaces keep the shape the callers expect; parameter types
// that nothing here looks into are opaque.
#ifndef VELRUN_WINDOWS_SHELL_CALLS_H_
#define VELRUN_WINDOWS_SHELL_CALLS_H_

#include <cstdint>

#include "common/types.h"
#include "windows/win32_types.h"

namespace Windows {

using HRESULT = int32_t;
constexpr HRESULT kCoNotInitialized = static_cast<HRESULT>(0x800401F0u);  // CO_E_NOTINITIALIZED

constexpr HRESULT kSOk = 0;
constexpr HRESULT kSFalse = 1;
constexpr HRESULT kENotImpl = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT kENoInterface = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT kEInvalidArg = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kEOutOfMemory = static_cast<HRESULT>(0x8007000Eu);

inline bool Succeeded(HRESULT result) { return result >= 0; }
// A Win32 code as a result (HRESULT_FROM_WIN32).
inline HRESULT ResultFromWin32(uint32_t code) {
  return code == 0 ? kSOk : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}

struct IID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
inline bool operator==(const IID& a, const IID& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}
constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IShellFolder{0x000214E6, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IEnumIDList{0x000214F2, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IBindCtx;

// A name answered by GetDisplayNameOf: a wide string from the shell allocator, an ANSI string at an
// offset inside the item, or an ANSI string in place.
constexpr UINT STRRET_WSTR = 0;
constexpr UINT STRRET_OFFSET = 1;
constexpr UINT STRRET_CSTR = 2;
struct STRRET {
  UINT uType;
  union {
    LPWSTR pOleStr;
    UINT uOffset;
    char cStr[260];
  };
};

// Shell attribute flags (SFGAO), enumeration flags (SHCONTF) and name forms (SHGDN).
constexpr ULONG SFGAO_LINK = 0x10000;
constexpr ULONG SFGAO_HIDDEN = 0x80000;
constexpr ULONG SFGAO_VALIDATE = 0x1000000;
constexpr ULONG SFGAO_BROWSABLE = 0x8000000;
constexpr ULONG SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr ULONG SFGAO_FOLDER = 0x20000000;
constexpr ULONG SFGAO_FILESYSTEM = 0x40000000;
constexpr ULONG SFGAO_HASSUBFOLDER = 0x80000000;
constexpr DWORD SHCONTF_FOLDERS = 0x20;
constexpr DWORD SHCONTF_NONFOLDERS = 0x40;
constexpr DWORD SHCONTF_INCLUDEHIDDEN = 0x80;
constexpr DWORD SHGDN_INFOLDER = 0x1;
constexpr DWORD SHGDN_FORPARSING = 0x8000;

// The shell allocator (item id lists and wide names the shell hands out).
void* ShellAlloc(size_t size);
void ShellFree(void* block);

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IEnumIDList : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, ITEMIDLIST** items, ULONG* fetched) = 0;

 protected:
  ~IEnumIDList() = default;
};

class IShellFolder : public IUnknown {
 public:
  virtual HRESULT ParseDisplayName(HWND owner, IBindCtx* context, LPWSTR name, ULONG* eaten, ITEMIDLIST** item,
                                   ULONG* attributes) = 0;
  virtual HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** list) = 0;
  virtual HRESULT BindToObject(const ITEMIDLIST* item, IBindCtx* context, const IID& iid, void** object) = 0;
  virtual HRESULT CompareIDs(LPARAM sort, const ITEMIDLIST* first, const ITEMIDLIST* second) = 0;
  virtual HRESULT GetAttributesOf(UINT count, const ITEMIDLIST** items, ULONG* attributes) = 0;
  virtual HRESULT GetUIObjectOf(HWND owner, UINT count, const ITEMIDLIST** items, const IID& iid, UINT* reserved,
                                void** object) = 0;
  virtual HRESULT GetDisplayNameOf(const ITEMIDLIST* item, DWORD flags, STRRET* name) = 0;

 protected:
  ~IShellFolder() = default;
};

inline HRESULT guarded_query_interface(IUnknown* object, const IID& iid, void** out) {
  return object->QueryInterface(iid, out);
}
inline HRESULT guarded_release(IUnknown* object) { return static_cast<HRESULT>(object->Release()); }
inline HRESULT guarded_parse_display_name(IShellFolder* folder, HWND owner, IBindCtx* context, LPWSTR name,
                                          ULONG* eaten, ITEMIDLIST** item, ULONG* attributes) {
  return folder->ParseDisplayName(owner, context, name, eaten, item, attributes);
}
inline HRESULT guarded_enum_objects(IShellFolder* folder, HWND owner, DWORD flags, IEnumIDList** list) {
  return folder->EnumObjects(owner, flags, list);
}
inline HRESULT guarded_bind_to_object(IShellFolder* folder, const ITEMIDLIST* item, IBindCtx* context,
                                      const IID& iid, void** object) {
  return folder->BindToObject(item, context, iid, object);
}
inline HRESULT guarded_compare_ids(IShellFolder* folder, LPARAM sort, const ITEMIDLIST* first,
                                   const ITEMIDLIST* second) {
  return folder->CompareIDs(sort, first, second);
}
inline HRESULT guarded_get_attributes_of(IShellFolder* folder, UINT count, const ITEMIDLIST** items,
                                         ULONG* attributes) {
  return folder->GetAttributesOf(count, items, attributes);
}
inline HRESULT guarded_get_ui_object_of(IShellFolder* folder, HWND owner, UINT count, const ITEMIDLIST** items,
                                        const IID& iid, UINT* reserved, void** object) {
  return folder->GetUIObjectOf(owner, count, items, iid, reserved, object);
}
inline HRESULT guarded_get_display_name_of(IShellFolder* folder, const ITEMIDLIST* item, DWORD flags,
                                           STRRET* name) {
  return folder->GetDisplayNameOf(item, flags, name);
}
inline HRESULT guarded_enum_next(IEnumIDList* list, ULONG count, ITEMIDLIST** items, ULONG* fetched) {
  return list->Next(count, items, fetched);
}

// Binds to a subfolder. There is no COM run-time to initialise here, so a CO_E_NOTINITIALIZED result
// is answered as it is, without the retry.
inline HRESULT bind_to_folder(IShellFolder* folder, const ITEMIDLIST* item, IBindCtx* context, const IID& iid,
                              void** object) {
  return guarded_bind_to_object(folder, item, context, iid, object);
}

}  // namespace Windows

#endif  // VELRUN_WINDOWS_SHELL_CALLS_H_
