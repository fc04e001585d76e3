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

struct IID;
struct IBindCtx;
struct STRRET;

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
