// Windows::Registry: the one place where the system touches registry keys.
//
// It names a root key and a view; each operation opens (or creates) its key by path with the
// narrowest access it needs, makes one or two calls through the layer object and closes the key,
// so no key stays open between operations. The key and value objects of windows/reg_key.h share one
// of these and hold only paths. Operations answer success or failure (and, where named, the Win32
// code or whether the object was missing); the key and value objects turn that into errors.
#ifndef VELRUN_WINDOWS_REGISTRY_H_
#define VELRUN_WINDOWS_REGISTRY_H_

#include <cstdint>

#include "common/types.h"
#include "windows/win32_types.h"

namespace Windows {

class Registry {
 public:
  // View mode 1 or 2: the 64-bit view, 3: the 32-bit view, any other: no view flag. The flag is
  // used on version 5.1 and later only. A read-only registry refuses every change (writing or
  // deleting a value, creating or deleting a key) with ERROR_ACCESS_DENIED, as keys opened for
  // reading would.
  Registry(HKEY root, int view_mode, bool read_only = false);

  HKEY Root() const { return root_; }
  bool IsReadOnly() const { return read_only_; }
  REGSAM ViewFlags() const { return view_; }

  Common::WString JoinPath(const Common::WString& path) const;

  // Creates the key (and the keys above it) when missing.
  bool SetValue(const Common::WString& path, const Common::WString& name, const void* data, DWORD size,
                DWORD type) const;
  // `size` in: the buffer's capacity in bytes; out: the bytes read.
  bool QueryValue(const Common::WString& path, const Common::WString& name, void* buffer, DWORD& size,
                  DWORD* type) const;
  // `not_found` tells whether the value was missing; it stays false when the key cannot be opened.
  bool QueryValueInfo(const Common::WString& path, const Common::WString& name, DWORD& size, DWORD* type,
                      bool* not_found) const;
  bool ValueExists(const Common::WString& path, const Common::WString& name, DWORD* type) const;
  bool CreateKey(const Common::WString& path, DWORD options, SECURITY_ATTRIBUTES* security,
                 uint32_t& error) const;
  bool TestOpenKey(const Common::WString& path, DWORD options, bool read_only, uint32_t* error) const;
  bool DeleteValue(const Common::WString& path, const Common::WString& name, bool* not_found) const;
  // Deletes the key with every key below it; `not_found` tells whether the key itself was missing.
  bool DeleteKeyTree(const Common::WString& path, bool* not_found) const;
  bool EnumSubKey(const Common::WString& path, DWORD index, Common::WString& name) const;
  bool EnumValue(const Common::WString& path, DWORD index, Common::WString& name, DWORD& size,
                 DWORD& type) const;

  // The value's 4 bytes when it exists with exactly 4 bytes (whatever its type), else `fallback`.
  DWORD ReadDword(const Common::WString& path, const Common::WString& name, DWORD fallback) const;
  // Reads the value when it fits `capacity`; answers its size (0 when it does not exist).
  DWORD ReadBinary(const Common::WString& path, const Common::WString& name, void* buffer,
                   DWORD capacity) const;
  // Stores the text's characters without a terminating NUL.
  bool WriteString(const Common::WString& path, const Common::WString& name, const Common::WString& text,
                   DWORD type) const;
  bool WriteDword(const Common::WString& path, const Common::WString& name, DWORD value) const;
  // The text less a final NUL; `fallback` when the value is missing, shorter than one character or
  // unreadable.
  Common::WString ReadString(const Common::WString& path, const Common::WString& name,
                             const Common::WString& fallback) const;
  // As ReadString, with %NAME% variables expanded in a REG_EXPAND_SZ value.
  Common::WString ReadExpandedString(const Common::WString& path, const Common::WString& name,
                                     const Common::WString& fallback) const;

 private:
  // Opens the key at `path` (relative to the root) with `access` and the view flags.
  uint32_t Open(const Common::WString& path, REGSAM access, HKEY& key) const;
  Common::WString ReadText(const Common::WString& path, const Common::WString& name,
                           const Common::WString& fallback, DWORD* type) const;

  Common::WString base_path_;
  HKEY root_;
  REGSAM view_;
  bool read_only_;
};

// Deletes a key (without subkeys) in a view; answers the Win32 code.
uint32_t DeleteKeyInView(HKEY key, LPCWSTR subkey, REGSAM view);

// Deletes a key and everything below it; answers the Win32 code (0 on success). Ownership and access
// lists do not stand in the way here, so their steps do nothing; a child that cannot be deleted is
// passed over, so the deletion always ends.
uint32_t ForceDeleteKey(HKEY key, LPCWSTR subkey, REGSAM view);

// A setting of the agent: from the policies key when it holds the value as a REG_DWORD, else from
// the normal key; false (and `value` untouched) when neither does. A value of another type or size
// is skipped with a warning trace.
bool ReadAgentSetting(const Common::WString& name, DWORD& value);

}  // namespace Windows

#endif  // VELRUN_WINDOWS_REGISTRY_H_
