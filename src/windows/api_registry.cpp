#include "windows/api_registry.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/system_messages.h"
#include "windows/ansi_text.h"
#include "windows/handle_table.h"
#include "windows/registry_store.h"

namespace Windows {
namespace Api {
namespace {

using Common::WString;
using RegistryStore::Hive;
using RegistryStore::Session;
namespace Win32 = Common::Win32;

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

LONG Result(uint32_t code) { return static_cast<LONG>(code); }

// What a handle names: a key of a hive, with the rights it was opened with.
struct KeyRef {
  Hive hive;
  int64_t id;
  REGSAM access;
};

REGSAM MapAccess(REGSAM access) {
  REGSAM mapped = access & 0x00FFFFFFu;
  if (access & (kGenericAll | kMaximumAllowed)) mapped |= KEY_ALL_ACCESS;
  if (access & (kGenericRead | kGenericExecute)) mapped |= KEY_READ;
  if (access & kGenericWrite) mapped |= KEY_WRITE;
  return mapped;
}

HandleTable<KeyRef>& Handles() {
  static HandleTable<KeyRef>* table = new HandleTable<KeyRef>(0x10000);  // outlives every static destructor
  return *table;
}

bool IsPredefined(HKEY key, Hive& hive) {
  if (key == HkeyClassesRoot()) {
    hive = Hive::kClassesRoot;
  } else if (key == HkeyCurrentUser()) {
    hive = Hive::kCurrentUser;
  } else if (key == HkeyLocalMachine()) {
    hive = Hive::kLocalMachine;
  } else if (key == HkeyUsers()) {
    hive = Hive::kUsers;
  } else {
    return false;
  }
  return true;
}

uint32_t Resolve(HKEY key, REGSAM needed, KeyRef& out) {
  Hive hive;
  if (IsPredefined(key, hive)) {
    out = KeyRef{hive, RegistryStore::kRootKey, KEY_ALL_ACCESS};
    return 0;
  }
  if (key == nullptr || !Handles().Find(reinterpret_cast<uintptr_t>(key), out)) return Win32::kInvalidHandle;
  if ((out.access & needed) != needed) return Win32::kAccessDenied;
  return 0;
}

WString NameOf(LPCWSTR name) { return name == nullptr ? WString() : WString(name); }

// Copies a name with its NUL into a buffer of `*length` characters; answers ERROR_MORE_DATA when it
// does not fit. On success `*length` is the name's length without the NUL.
uint32_t PutName(const WString& name, LPWSTR out, DWORD* length) {
  if (name.size() + 1 > *length) return Win32::kMoreData;
  std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(Common::WChar));
  *length = static_cast<DWORD>(name.size());
  return 0;
}

uint32_t PutData(const std::vector<uint8_t>& data, BYTE* out, DWORD* size) {
  if (size == nullptr) return 0;
  const DWORD capacity = *size;
  *size = static_cast<DWORD>(data.size());
  if (out == nullptr) return 0;
  if (data.size() > capacity) return Win32::kMoreData;
  if (!data.empty()) std::memcpy(out, data.data(), data.size());
  return 0;
}

uint32_t OpenKey(HKEY key, const WString& subkey, REGSAM access, HKEY* result) {
  KeyRef parent;
  if (const uint32_t code = Resolve(key, 0, parent)) return code;
  Session session;
  if (const uint32_t code = session.Open(parent.hive, false)) return code;
  int64_t id = 0;
  if (const uint32_t code = session.FindKey(parent.id, RegistryStore::SplitPath(subkey), id)) return code;
  *result = reinterpret_cast<HKEY>(Handles().Add(KeyRef{parent.hive, id, MapAccess(access)}));
  return 0;
}

uint32_t CreateKey(HKEY key, const WString& subkey, REGSAM access, HKEY* result, DWORD* disposition) {
  KeyRef parent;
  if (const uint32_t code = Resolve(key, KEY_CREATE_SUB_KEY, parent)) return code;
  Session session;
  if (const uint32_t code = session.Open(parent.hive, true)) return code;
  int64_t id = 0;
  bool created = false;
  if (const uint32_t code = session.CreateKey(parent.id, RegistryStore::SplitPath(subkey), id, created))
    return code;
  if (const uint32_t code = session.Commit()) return code;
  *result = reinterpret_cast<HKEY>(Handles().Add(KeyRef{parent.hive, id, MapAccess(access)}));
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return 0;
}

// Deleting through a handle opened for reading only is refused.
uint32_t DeleteKey(HKEY key, const WString& subkey) {
  KeyRef parent;
  if (const uint32_t code = Resolve(key, 0, parent)) return code;
  if ((parent.access & (KEY_CREATE_SUB_KEY | KEY_SET_VALUE | DELETE_ACCESS)) == 0) return Win32::kAccessDenied;
  Session session;
  if (const uint32_t code = session.Open(parent.hive, true)) return code;
  int64_t id = 0;
  if (const uint32_t code = session.FindKey(parent.id, RegistryStore::SplitPath(subkey), id)) return code;
  if (const uint32_t code = session.DeleteKey(id)) return code;
  return session.Commit();
}

uint32_t EnumKey(HKEY key, DWORD index, WString& name) {
  KeyRef ref;
  if (const uint32_t code = Resolve(key, KEY_ENUMERATE_SUB_KEYS, ref)) return code;
  Session session;
  if (const uint32_t code = session.Open(ref.hive, false)) return code;
  return session.SubKeyAt(ref.id, index, name);
}

uint32_t EnumValue(HKEY key, DWORD index, bool with_data, RegistryStore::ValueRecord& value) {
  KeyRef ref;
  if (const uint32_t code = Resolve(key, KEY_QUERY_VALUE, ref)) return code;
  Session session;
  if (const uint32_t code = session.Open(ref.hive, false)) return code;
  return session.ValueAt(ref.id, index, with_data, value);
}

uint32_t SetValue(HKEY key, const WString& name, DWORD type, const BYTE* data, DWORD size) {
  KeyRef ref;
  if (const uint32_t code = Resolve(key, KEY_SET_VALUE, ref)) return code;
  if (data == nullptr && size != 0) return Win32::kInvalidParameter;
  Session session;
  if (const uint32_t code = session.Open(ref.hive, true)) return code;
  if (const uint32_t code = session.SetValue(ref.id, name, type, data, size)) return code;
  return session.Commit();
}

uint32_t QueryValue(HKEY key, const WString& name, bool with_data, RegistryStore::ValueRecord& value) {
  KeyRef ref;
  if (const uint32_t code = Resolve(key, KEY_QUERY_VALUE, ref)) return code;
  Session session;
  if (const uint32_t code = session.Open(ref.hive, false)) return code;
  return session.GetValue(ref.id, name, with_data, value);
}

uint32_t DeleteValue(HKEY key, const WString& name) {
  KeyRef ref;
  if (const uint32_t code = Resolve(key, KEY_SET_VALUE, ref)) return code;
  Session session;
  if (const uint32_t code = session.Open(ref.hive, true)) return code;
  if (const uint32_t code = session.DeleteValue(ref.id, name)) return code;
  return session.Commit();
}

// The data of a string value as the ANSI calls see it.
std::vector<uint8_t> AnsiView(const RegistryStore::ValueRecord& value) {
  if (!IsStringType(value.type)) return value.data;
  return AnsiDataFromWide(value.data.data(), value.data.size());
}

}  // namespace

LONG RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD, REGSAM access, HKEY* result) {
  if (result == nullptr) return Result(Win32::kInvalidParameter);
  return Result(OpenKey(key, NameOf(subkey), access, result));
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD, LPWSTR, DWORD, REGSAM access, SECURITY_ATTRIBUTES*,
                     HKEY* result, DWORD* disposition) {
  if (subkey == nullptr || result == nullptr) return Result(Win32::kInvalidParameter);
  return Result(CreateKey(key, subkey, access, result, disposition));
}

LONG RegCloseKey(HKEY key) {
  Hive hive;
  if (IsPredefined(key, hive)) return 0;
  return Handles().Remove(reinterpret_cast<uintptr_t>(key)) ? 0 : Result(Win32::kInvalidHandle);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD*, LPWSTR key_class,
                   DWORD* class_length, FILETIME* last_write) {
  if (name == nullptr || name_length == nullptr) return Result(Win32::kInvalidParameter);
  WString found;
  if (const uint32_t code = EnumKey(key, index, found)) return Result(code);
  if (const uint32_t code = PutName(found, name, name_length)) return Result(code);
  if (key_class != nullptr && class_length != nullptr && *class_length != 0) {
    key_class[0] = 0;
    *class_length = 0;
  }
  if (last_write != nullptr) *last_write = FILETIME{0, 0};
  return 0;
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD*, DWORD* type, BYTE* data,
                   DWORD* data_size) {
  if (name == nullptr || name_length == nullptr) return Result(Win32::kInvalidParameter);
  if (data != nullptr && data_size == nullptr) return Result(Win32::kInvalidParameter);
  RegistryStore::ValueRecord value;
  if (const uint32_t code = EnumValue(key, index, data != nullptr, value)) return Result(code);
  if (const uint32_t code = PutName(value.name, name, name_length)) return Result(code);
  if (type != nullptr) *type = value.type;
  if (data == nullptr) {
    if (data_size != nullptr) *data_size = value.size;
    return 0;
  }
  return Result(PutData(value.data, data, data_size));
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey) {
  if (subkey == nullptr) return Result(Win32::kInvalidParameter);
  return Result(DeleteKey(key, subkey));
}

LONG RegDeleteKeyExW(HKEY key, LPCWSTR subkey, REGSAM, DWORD) { return RegDeleteKeyW(key, subkey); }

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return Result(SetValue(key, NameOf(name), type, data, size));
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return Result(Win32::kInvalidParameter);
  RegistryStore::ValueRecord value;
  if (const uint32_t code = QueryValue(key, NameOf(name), data != nullptr, value)) return Result(code);
  if (type != nullptr) *type = value.type;
  if (data == nullptr) {
    if (size != nullptr) *size = value.size;
    return 0;
  }
  return Result(PutData(value.data, data, size));
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) { return Result(DeleteValue(key, NameOf(name))); }

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM access, HKEY* result) {
  const WideArgument wide(subkey);
  return RegOpenKeyExW(key, wide.get(), options, access, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR, DWORD options, REGSAM access,
                     SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition) {
  const WideArgument wide(subkey);
  return RegCreateKeyExW(key, wide.get(), reserved, nullptr, options, access, security, result, disposition);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* name_length, DWORD*, LPSTR key_class,
                   DWORD* class_length, FILETIME* last_write) {
  if (name == nullptr || name_length == nullptr) return Result(Win32::kInvalidParameter);
  WString found;
  if (const uint32_t code = EnumKey(key, index, found)) return Result(code);
  const std::string ansi = AnsiFromWide(found.data(), found.size());
  if (ansi.size() + 1 > *name_length) return Result(Win32::kMoreData);
  std::memcpy(name, ansi.c_str(), ansi.size() + 1);
  *name_length = static_cast<DWORD>(ansi.size());
  if (key_class != nullptr && class_length != nullptr && *class_length != 0) {
    key_class[0] = '\0';
    *class_length = 0;
  }
  if (last_write != nullptr) *last_write = FILETIME{0, 0};
  return 0;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* name_length, DWORD*, DWORD* type, BYTE* data,
                   DWORD* data_size) {
  if (name == nullptr || name_length == nullptr) return Result(Win32::kInvalidParameter);
  if (data != nullptr && data_size == nullptr) return Result(Win32::kInvalidParameter);
  RegistryStore::ValueRecord value;
  if (const uint32_t code = EnumValue(key, index, true, value)) return Result(code);
  const std::string ansi = AnsiFromWide(value.name.data(), value.name.size());
  if (ansi.size() + 1 > *name_length) return Result(Win32::kMoreData);
  std::memcpy(name, ansi.c_str(), ansi.size() + 1);
  *name_length = static_cast<DWORD>(ansi.size());
  if (type != nullptr) *type = value.type;
  return Result(PutData(AnsiView(value), data, data_size));
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subkey) {
  const WideArgument wide(subkey);
  return RegDeleteKeyW(key, wide.get());
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  const WideArgument wide(name);
  if (!IsStringType(type) || data == nullptr) return RegSetValueExW(key, wide.get(), reserved, type, data, size);
  const std::vector<uint8_t> stored = WideDataFromAnsi(data, size);
  return RegSetValueExW(key, wide.get(), reserved, type, stored.data(), static_cast<DWORD>(stored.size()));
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return Result(Win32::kInvalidParameter);
  const WideArgument wide(name);
  RegistryStore::ValueRecord value;
  if (const uint32_t code = QueryValue(key, NameOf(wide.get()), true, value)) return Result(code);
  if (type != nullptr) *type = value.type;
  return Result(PutData(AnsiView(value), data, size));
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  const WideArgument wide(name);
  return RegDeleteValueW(key, wide.get());
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR key_class, DWORD* class_length, DWORD*, DWORD* subkeys,
                      DWORD* max_subkey_length, DWORD* max_class_length, DWORD* values,
                      DWORD* max_value_name_length, DWORD* max_value_length, DWORD* security_descriptor_length,
                      FILETIME* last_write) {
  KeyRef ref;
  if (const uint32_t code = Resolve(key, KEY_QUERY_VALUE, ref)) return Result(code);
  Session session;
  if (const uint32_t code = session.Open(ref.hive, false)) return Result(code);
  RegistryStore::KeyInfo info;
  if (const uint32_t code = session.Info(ref.id, info)) return Result(code);
  if (key_class != nullptr && class_length != nullptr && *class_length != 0) key_class[0] = '\0';
  if (class_length != nullptr) *class_length = 0;
  if (subkeys != nullptr) *subkeys = info.subkeys;
  if (max_subkey_length != nullptr) *max_subkey_length = info.max_subkey_length;
  if (max_class_length != nullptr) *max_class_length = 0;
  if (values != nullptr) *values = info.values;
  if (max_value_name_length != nullptr) *max_value_name_length = info.max_value_name_length;
  if (max_value_length != nullptr) *max_value_length = info.max_value_length;
  if (security_descriptor_length != nullptr) *security_descriptor_length = 0;
  if (last_write != nullptr) *last_write = FILETIME{0, 0};
  return 0;
}

RegistryStore::ChangeStamp HiveChangeStamp(HKEY root) {
  Hive hive;
  if (!IsPredefined(root, hive)) return RegistryStore::ChangeStamp();
  return RegistryStore::TakeChangeStamp(hive);
}

}  // namespace Api
}  // namespace Windows
