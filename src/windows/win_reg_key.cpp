#include "windows/win_reg_key.h"

#include <cstring>

#include "common/message_catalogue.h"
#include "common/system_messages.h"
#include "windows/registry.h"
#include "windows/win32_types.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("windows/win_reg_key.cpp");

const ErrorFieldsKind kRegistryErrors{{"path", ErrorFieldType::kWide}, {"name", ErrorFieldType::kWide}};

Error RegistryFailure(LineTag tag, uint32_t code, Msg::Id text, const WString& path, const WString& name) {
  return Error::CreateWithFields(tag, code, MessageCatalogue::Wide(text), kRegistryErrors, {path, name});
}

Error RegistryFailure(LineTag tag, uint32_t code, Msg::Id text, const WString& path, const WString& name,
                      uint32_t win32) {
  Error error = RegistryFailure(tag, code, text, path, name);
  error.AddWin32Cause(win32);
  return error;
}

// A write through a key deleted since it was opened fails as for a missing key, rather than
// making the key again (the hive's root is never missing).
Error CheckKeyExists(LineTag tag, const Windows::Registry& registry, const WString& path) {
  uint32_t code = 0;
  if (path.empty() || registry.TestOpenKey(path, 0, true, &code) || code != Win32::kFileNotFound) return Error();
  WString parent = path;
  while (!parent.empty() && parent.back() == u'\\') parent.pop_back();
  const size_t slash = parent.rfind(u'\\');
  const WString name = parent.substr(slash == WString::npos ? 0 : slash + 1);
  parent.resize(slash == WString::npos ? 0 : slash);
  return RegistryFailure(tag, RegistryError::kSubKeyNotFound, Msg::RegistrySubKeyNotFound, parent, name);
}

// A REG_MULTI_SZ text as its list: pieces up to each NUL; an empty piece ends the list.
std::vector<WString> SplitMultiString(const WString& text) {
  std::vector<WString> items;
  size_t pos = 0;
  while (pos < text.size() && text[pos] != 0) {
    size_t end = text.find(u'\0', pos);
    if (end == WString::npos) end = text.size();
    items.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return items;
}

}  // namespace

WString JoinRegistryPath(const WString& parent, const WString& name) {
  if (parent.empty() || parent.back() == u'\\') return parent + name;
  return parent + u"\\" + name;
}

WinRegKey::WinRegKey(std::shared_ptr<Windows::Registry> registry, WString path, bool read_only)
    : registry_(std::move(registry)), path_(std::move(path)), read_only_(read_only) {}

Error WinRegKey::OpenOrCreateKey(const std::shared_ptr<Windows::Registry>& registry, const WString& name,
                                 const WString& parent, bool read_only, bool create, std::unique_ptr<RegKey>& key) {
  const WString full = JoinRegistryPath(parent, name);
  if (full.empty()) {
    key.reset(new WinRegKey(registry, full, read_only));
    return Error();
  }
  uint32_t code = 0;
  if (registry->TestOpenKey(full, 0, read_only, &code)) {
    key.reset(new WinRegKey(registry, full, read_only));
    return Error();
  }
  if (!read_only && create) {
    uint32_t create_code = 0;
    if (!registry->CreateKey(full, 0, nullptr, create_code))
      return RegistryFailure(VELRUN_TAG(1), RegistryError::kCreateSubKey, Msg::RegistryCreateSubKeyFailed, parent,
                             name, create_code);
    key.reset(new WinRegKey(registry, full, false));
    return Error();
  }
  if (code == Win32::kFileNotFound) {
    // A create on a read-only tree tells the script why nothing was made.
    const Msg::Id text = create ? Msg::RegistrySubKeyNotFoundReadOnly : Msg::RegistrySubKeyNotFound;
    return RegistryFailure(VELRUN_TAG(2), RegistryError::kSubKeyNotFound, text, parent, name);
  }
  return RegistryFailure(VELRUN_TAG(3), RegistryError::kOpenSubKey, Msg::RegistryOpenSubKeyFailed, parent, name, code);
}

Error WinRegKey::GetName(WString& name) const {
  WString path = path_;
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  const size_t slash = path.rfind(u'\\');
  name = slash == WString::npos ? path : path.substr(slash + 1);
  return Error();
}

std::unique_ptr<RegKey::ValueIterator> WinRegKey::Values() const {
  return std::unique_ptr<RegKey::ValueIterator>(new ValueIterator(registry_, path_));
}

std::unique_ptr<RegKey::KeyIterator> WinRegKey::SubKeys() const {
  return std::unique_ptr<RegKey::KeyIterator>(new KeyIterator(registry_, path_, read_only_));
}

Error WinRegKey::CreateValue(const WString& name, std::unique_ptr<RegValue>& value) const {
  value.reset(new WinRegValue(registry_, path_, name));
  return Error();
}

Error WinRegKey::OpenValue(const WString& name, std::unique_ptr<RegValue>& value) const {
  Windows::DWORD size = 0;
  bool not_found = false;
  if (!registry_->QueryValueInfo(path_, name, size, nullptr, &not_found)) {
    if (not_found)
      return RegistryFailure(VELRUN_TAG(4), RegistryError::kValueNotFound, Msg::RegistryValueNotFound, path_, name);
    return RegistryFailure(VELRUN_TAG(5), RegistryError::kValueSize, Msg::RegistryValueSizeFailed, path_, name);
  }
  value.reset(new WinRegValue(registry_, path_, name));
  return Error();
}

Error WinRegKey::DeleteValue(const WString& name) const {
  bool not_found = false;
  if (registry_->DeleteValue(path_, name, &not_found)) return Error();
  if (not_found)
    return RegistryFailure(VELRUN_TAG(6), RegistryError::kValueNotFound, Msg::RegistryValueNotFound, path_, name);
  return RegistryFailure(VELRUN_TAG(7), RegistryError::kDeleteValue, Msg::RegistryDeleteEntryFailed, path_, name);
}

Error WinRegKey::CreateSubKey(const WString& name, std::unique_ptr<RegKey>& key) const {
  if (!read_only_) {
    if (Error error = CheckKeyExists(VELRUN_TAG(22), *registry_, path_)) return error;
  }
  return OpenOrCreateKey(registry_, name, path_, read_only_, true, key);
}

Error WinRegKey::OpenSubKey(const WString& name, std::unique_ptr<RegKey>& key) const {
  return OpenOrCreateKey(registry_, name, path_, read_only_, false, key);
}

Error WinRegKey::DeleteSubKey(const WString& name) const {
  bool not_found = false;
  if (registry_->DeleteKeyTree(JoinRegistryPath(path_, name), &not_found)) return Error();
  if (not_found)
    return RegistryFailure(VELRUN_TAG(8), RegistryError::kSubKeyNotFound, Msg::RegistrySubKeyNotFound, path_, name);
  return RegistryFailure(VELRUN_TAG(9), RegistryError::kDeleteSubKey, Msg::RegistryDeleteSubKeyFailed, path_, name);
}

Error WinRegKey::ForceDeleteSubKey(const WString& name, Windows::REGSAM view_flags) const {
  const WString full = JoinRegistryPath(path_, name);
  const uint32_t code = Windows::ForceDeleteKey(registry_->Root(), full.c_str(), view_flags);
  if (code == 0) return Error();
  return RegistryFailure(VELRUN_TAG(10), RegistryError::kForceDeleteSubKey, Msg::RegistryForceDeleteSubKeyFailed, path_,
                         name, code);
}

WinRegKey::KeyIterator::KeyIterator(std::shared_ptr<Windows::Registry> registry, WString path, bool read_only)
    : registry_(std::move(registry)), path_(std::move(path)), read_only_(read_only) {
  Read();
}

void WinRegKey::KeyIterator::Read() {
  if (!registry_->EnumSubKey(path_, index_, name_)) name_.clear();
}

void WinRegKey::KeyIterator::Next() {
  ++index_;
  Read();
}

std::unique_ptr<RegKey> WinRegKey::KeyIterator::GetKey() const {
  std::unique_ptr<RegKey> key;
  if (name_.empty() || OpenOrCreateKey(registry_, name_, path_, read_only_, false, key)) return nullptr;
  return key;
}

WinRegKey::ValueIterator::ValueIterator(std::shared_ptr<Windows::Registry> registry, WString path)
    : registry_(std::move(registry)), path_(std::move(path)) {
  Read();
}

void WinRegKey::ValueIterator::Read() {
  Windows::DWORD size = 0;
  Windows::DWORD type = 0;
  if (!registry_->EnumValue(path_, index_, name_, size, type)) name_.clear();
}

void WinRegKey::ValueIterator::Next() {
  ++index_;
  Read();
}

std::unique_ptr<RegValue> WinRegKey::ValueIterator::GetValue() const {
  if (name_.empty()) return nullptr;
  return std::unique_ptr<RegValue>(new WinRegValue(registry_, path_, name_));
}

WinRegValue::WinRegValue(std::shared_ptr<Windows::Registry> registry, WString path, WString name)
    : registry_(std::move(registry)), path_(std::move(path)), name_(std::move(name)) {}

Error WinRegValue::GetName(WString& name) const {
  name = name_;
  return Error();
}

Error WinRegValue::Read(PyBind::RegistryData& data, bool expand) const {
  if (registry_ == nullptr)
    return Error::CreateWithText(VELRUN_TAG(11), RegistryError::kNotInitialized,
                                 MessageCatalogue::Wide(Msg::RegistryNotInitialized));
  Windows::DWORD size = 0;
  Windows::DWORD type = 0;
  bool not_found = false;
  if (!registry_->QueryValueInfo(path_, name_, size, &type, &not_found)) {
    if (not_found)
      return RegistryFailure(VELRUN_TAG(12), RegistryError::kValueNotFound, Msg::RegistryValueNotFound, path_, name_);
    return RegistryFailure(VELRUN_TAG(13), RegistryError::kValueSize, Msg::RegistryValueSizeFailed, path_, name_);
  }
  switch (type) {
    case Windows::REG_SZ:
    case Windows::REG_EXPAND_SZ: {
      WString text = type == Windows::REG_EXPAND_SZ && expand ? registry_->ReadExpandedString(path_, name_, WString())
                                                               : registry_->ReadString(path_, name_, WString());
      if (!text.empty() && text.back() == 0) text.pop_back();
      data = std::move(text);
      return Error();
    }
    case Windows::REG_DWORD:
      data = static_cast<uint32_t>(registry_->ReadDword(path_, name_, 0));
      return Error();
    case Windows::REG_MULTI_SZ:
      data = SplitMultiString(registry_->ReadString(path_, name_, WString()));
      return Error();
    case Windows::REG_QWORD: {
      uint64_t value = 0;
      Windows::DWORD read = sizeof(value);
      if (!registry_->QueryValue(path_, name_, &value, read, nullptr))
        return RegistryFailure(VELRUN_TAG(14), RegistryError::kReadQword, Msg::RegistryReadQwordFailed, path_, name_);
      data = value;
      return Error();
    }
    default: {
      std::vector<uint8_t> bytes(size);
      if (size != 0 && registry_->ReadBinary(path_, name_, bytes.data(), size) != size)
        return RegistryFailure(VELRUN_TAG(15), RegistryError::kReadBinary, Msg::RegistryReadBinaryFailed, path_, name_);
      data = std::move(bytes);
      return Error();
    }
  }
}

Error WinRegValue::Write(const PyBind::RegistryData& data, bool as_expand_string) const {
  if (registry_ == nullptr)
    return Error::CreateWithText(VELRUN_TAG(16), RegistryError::kNotInitialized,
                                 MessageCatalogue::Wide(Msg::RegistryNotInitialized));
  if (Error error = CheckKeyExists(VELRUN_TAG(23), *registry_, path_)) return error;
  switch (data.index()) {
    case PyBind::kRegistryString:
      if (!registry_->WriteString(path_, name_, std::get<WString>(data),
                                  as_expand_string ? Windows::REG_EXPAND_SZ : Windows::REG_SZ))
        return RegistryFailure(VELRUN_TAG(17), RegistryError::kWriteString, Msg::RegistryWriteStringFailed, path_, name_);
      return Error();
    case PyBind::kRegistryMultiString: {
      WString joined;
      for (const WString& item : std::get<std::vector<WString>>(data)) {
        joined += item;
        joined.push_back(0);
      }
      if (!registry_->WriteString(path_, name_, joined, Windows::REG_MULTI_SZ))
        return RegistryFailure(VELRUN_TAG(18), RegistryError::kWriteMultiString, Msg::RegistryWriteMultiStringFailed,
                               path_, name_);
      return Error();
    }
    case PyBind::kRegistryDword:
      if (!registry_->WriteDword(path_, name_, std::get<uint32_t>(data)))
        return RegistryFailure(VELRUN_TAG(19), RegistryError::kWriteDword, Msg::RegistryWriteDwordFailed, path_, name_);
      return Error();
    case PyBind::kRegistryQword: {
      const uint64_t value = std::get<uint64_t>(data);
      if (!registry_->SetValue(path_, name_, &value, sizeof(value), Windows::REG_QWORD))
        return RegistryFailure(VELRUN_TAG(20), RegistryError::kWriteQword, Msg::RegistryWriteQwordFailed, path_, name_);
      return Error();
    }
    default: {
      const std::vector<uint8_t>& bytes = std::get<std::vector<uint8_t>>(data);
      if (!registry_->SetValue(path_, name_, bytes.empty() ? nullptr : bytes.data(),
                               static_cast<Windows::DWORD>(bytes.size()), Windows::REG_BINARY))
        return RegistryFailure(VELRUN_TAG(21), RegistryError::kWriteBinary, Msg::RegistryWriteBinaryFailed, path_, name_);
      return Error();
    }
  }
}

namespace {

Error OpenKeyOfRegistry(std::unique_ptr<RegKey>& key, Windows::HKEY root, const WChar* path, bool read_only,
                        bool writable, uint32_t view_selector) {
  int view_mode = 1;
  if (view_selector == 1) view_mode = 0;
  else if (view_selector == 2) view_mode = 2;
  else if (view_selector == 3) view_mode = 3;
  auto registry = std::make_shared<Windows::Registry>(root, view_mode, !writable);
  return WinRegKey::OpenOrCreateKey(registry, path != nullptr ? WString(path) : WString(), WString(), read_only,
                                    false, key);
}

}  // namespace

Error OpenSystemKey(std::unique_ptr<RegKey>& key, Windows::HKEY root, const WChar* path, bool read_only,
                    uint32_t view_selector) {
  return OpenKeyOfRegistry(key, root, path, read_only, true, view_selector);
}

Error OpenSystemKeyForReading(std::unique_ptr<RegKey>& key, Windows::HKEY root, const WChar* path,
                              uint32_t view_selector) {
  return OpenKeyOfRegistry(key, root, path, true, false, view_selector);
}

Error OpenSystemHive(std::unique_ptr<RegKey>& key, Windows::HKEY root, bool read_only) {
  return OpenSystemKey(key, root, nullptr, read_only, 0);
}

Error OpenRegistryKey(Windows::HKEY root, const WString& path, std::unique_ptr<RegKey>& key, bool read_only) {
  std::unique_ptr<RegKey> hive;
  if (Error error = OpenSystemHive(hive, root, read_only)) return error;
  return hive->OpenSubKey(path, key);
}

Error ReadKeyValue(const RegKey& key, const WString& name, PyBind::RegistryData& data) {
  std::unique_ptr<RegValue> value;
  if (Error error = key.OpenValue(name, value)) return error;
  return value->Read(data, false);
}

Error ReadRegistryValue(Windows::HKEY root, const WString& path, const WString& name, PyBind::RegistryData& data) {
  std::unique_ptr<RegKey> key;
  if (Error error = OpenRegistryKey(root, path, key, true)) return error;
  return ReadKeyValue(*key, name, data);
}

Error RegistryValueExists(Windows::HKEY root, const WString& path, const WString& name, bool& exists) {
  exists = false;
  std::unique_ptr<RegKey> key;
  Error error = OpenRegistryKey(root, path, key, true);
  if (!error) {
    std::unique_ptr<RegValue> value;
    error = key->OpenValue(name, value);
  }
  if (error.GetCode() == RegistryError::kSubKeyNotFound || error.GetCode() == RegistryError::kValueNotFound)
    return Error();
  if (!error) exists = true;
  return error;
}

}  // namespace Common
