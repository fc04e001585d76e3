// Registry keys and values as objects: a key names one key by its path and opens, creates and
// deletes its subkeys and values; a value reads and writes one named value as typed data; iterators
// walk the subkeys and values of a key.
//
// The objects hold paths, never open keys: each operation sees the registry as it is when it runs.
// Failures are errors of module 0xBE with the fields "path" and "name"; callers tell absence apart
// by 0xBE0081 (subkey) and 0xBE0082 (value) alone.
#ifndef VELRUN_WINDOWS_REG_KEY_H_
#define VELRUN_WINDOWS_REG_KEY_H_

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "common/registry_data.h"
#include "common/types.h"
#include "windows/win32_types.h"

namespace Common {

namespace RegistryError {
constexpr uint32_t kNotInitialized = 0xBE0001;
constexpr uint32_t kValueSize = 0xBE0002;
constexpr uint32_t kReadQword = 0xBE0006;
constexpr uint32_t kReadBinary = 0xBE0007;
constexpr uint32_t kWriteString = 0xBE0008;
constexpr uint32_t kWriteMultiString = 0xBE0009;
constexpr uint32_t kWriteDword = 0xBE000A;
constexpr uint32_t kWriteQword = 0xBE000B;
constexpr uint32_t kWriteBinary = 0xBE000C;
constexpr uint32_t kDeleteValue = 0xBE000F;
constexpr uint32_t kCreateSubKey = 0xBE0010;
constexpr uint32_t kDeleteSubKey = 0xBE0011;
constexpr uint32_t kForceDeleteSubKey = 0xBE0012;
constexpr uint32_t kOpenSubKey = 0xBE0013;
constexpr uint32_t kSubKeyNotFound = 0xBE0081;
constexpr uint32_t kValueNotFound = 0xBE0082;
constexpr uint32_t kTypeMismatch = 0xBE0083;
}  // namespace RegistryError

class RegValue : public NonCopyable {
 public:
  // `expand`: a REG_EXPAND_SZ value comes with its %NAME% variables expanded.
  virtual Error Read(PyBind::RegistryData& data, bool expand) const = 0;
  // `as_expand_string`: a text is written as REG_EXPAND_SZ instead of REG_SZ.
  virtual Error Write(const PyBind::RegistryData& data, bool as_expand_string) const = 0;
  virtual Error GetName(WString& name) const = 0;
};

class RegKey : public NonCopyable {
 public:
  class Iterator : public NonCopyable {
   public:
    virtual void Next() = 0;
    virtual bool IsValid() const = 0;
    // The current element (a RegKey or a RegValue); null at the end.
    virtual std::unique_ptr<NonCopyable> Get() const = 0;
  };
  class KeyIterator : public Iterator {
   public:
    // Null at the end or when the subkey cannot be opened.
    virtual std::unique_ptr<RegKey> GetKey() const = 0;
  };
  class ValueIterator : public Iterator {
   public:
    virtual std::unique_ptr<RegValue> GetValue() const = 0;
  };

  virtual Error GetName(WString& name) const = 0;
  virtual std::unique_ptr<ValueIterator> Values() const = 0;
  virtual std::unique_ptr<KeyIterator> SubKeys() const = 0;
  // Makes a value object without touching the registry.
  virtual Error CreateValue(const WString& name, std::unique_ptr<RegValue>& value) const = 0;
  virtual Error OpenValue(const WString& name, std::unique_ptr<RegValue>& value) const = 0;
  virtual Error DeleteValue(const WString& name) const = 0;
  virtual Error CreateSubKey(const WString& name, std::unique_ptr<RegKey>& key) const = 0;
  virtual Error OpenSubKey(const WString& name, std::unique_ptr<RegKey>& key) const = 0;
  // Deletes the subkey with everything below it.
  virtual Error DeleteSubKey(const WString& name) const = 0;
  virtual Error ForceDeleteSubKey(const WString& name, Windows::REGSAM view_flags) const = 0;
};

// parent, "\" unless parent is empty or already ends with one, then name.
WString JoinRegistryPath(const WString& parent, const WString& name);

// Opens `path` (empty when null) under a predefined root, without creating it. View selector: 0, 2
// and anything above 3 the 64-bit view, 1 the process's own view, 3 the 32-bit view.
Error OpenSystemKey(std::unique_ptr<RegKey>& key, Windows::HKEY root, const WChar* path, bool read_only,
                    uint32_t view_selector);
// As OpenSystemKey with `read_only` set, over a registry that also refuses every change: values
// cannot be written or deleted, nor subkeys deleted (the registry's errors of those operations).
Error OpenSystemKeyForReading(std::unique_ptr<RegKey>& key, Windows::HKEY root, const WChar* path,
                              uint32_t view_selector);
// The root key itself, in the 64-bit view.
Error OpenSystemHive(std::unique_ptr<RegKey>& key, Windows::HKEY root, bool read_only);
Error OpenRegistryKey(Windows::HKEY root, const WString& path, std::unique_ptr<RegKey>& key, bool read_only);
Error ReadKeyValue(const RegKey& key, const WString& name, PyBind::RegistryData& data);
Error ReadRegistryValue(Windows::HKEY root, const WString& path, const WString& name, PyBind::RegistryData& data);
// A missing key or value is success with `exists` false.
Error RegistryValueExists(Windows::HKEY root, const WString& path, const WString& name, bool& exists);

}  // namespace Common

#endif  // VELRUN_WINDOWS_REG_KEY_H_
