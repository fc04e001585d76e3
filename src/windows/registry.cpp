#include "windows/registry.h"

#include <cstring>
#include <vector>

#include "common/system_messages.h"
#include "common/text.h"
#include "common/trace.h"
#include "windows/api_registry.h"
#include "windows/layer.h"
#include "windows/version.h"

namespace Windows {
namespace {

using Common::WString;
namespace Win32 = Common::Win32;

constexpr DWORD kEnumNameLength = 2048;
constexpr DWORD kDeleteNameLength = 256;
// The warning about an agent setting that is no number: the network layer's, which reads them.
constexpr int32_t kTraceWarning = 3;
constexpr int32_t kNetworkModule = 3;
constexpr int32_t kBadSetting = 0x30002;

LayerNT* Layer() { return CurrentLayer; }

// Closes a key opened for one operation.
class KeyCloser {
 public:
  explicit KeyCloser(HKEY key) : key_(key) {}
  ~KeyCloser() { Api::RegCloseKey(key_); }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  HKEY key_;
};

}  // namespace

Registry::Registry(HKEY root, int view_mode, bool read_only) : root_(root), view_(0), read_only_(read_only) {
  if (IsVersion51OrLater(GetVersion())) {
    if (view_mode == 1 || view_mode == 2) view_ = KEY_WOW64_64KEY;
    else if (view_mode == 3) view_ = KEY_WOW64_32KEY;
  }
}

WString Registry::JoinPath(const WString& path) const {
  if (path.empty()) return base_path_;
  if (base_path_.empty()) return path;
  return base_path_ + u"\\" + path;
}

uint32_t Registry::Open(const WString& path, REGSAM access, HKEY& key) const {
  if (Layer() == nullptr) return Win32::kInvalidFunction;
  return static_cast<uint32_t>(Layer()->RegOpenKeyExW(root_, JoinPath(path).c_str(), 0, access | view_, &key));
}

bool Registry::SetValue(const WString& path, const WString& name, const void* data, DWORD size, DWORD type) const {
  if (Layer() == nullptr || read_only_) return false;
  HKEY key = nullptr;
  if (Layer()->RegCreateKeyExW(root_, JoinPath(path).c_str(), 0, nullptr, 0, KEY_SET_VALUE | view_, nullptr, &key,
                               nullptr) != 0)
    return false;
  KeyCloser closer(key);
  return Layer()->RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == 0;
}

bool Registry::QueryValue(const WString& path, const WString& name, void* buffer, DWORD& size, DWORD* type) const {
  HKEY key = nullptr;
  if (Open(path, KEY_READ, key) != 0) return false;
  KeyCloser closer(key);
  return Layer()->RegQueryValueExW(key, name.c_str(), nullptr, type, static_cast<BYTE*>(buffer), &size) == 0;
}

bool Registry::QueryValueInfo(const WString& path, const WString& name, DWORD& size, DWORD* type,
                              bool* not_found) const {
  if (not_found != nullptr) *not_found = false;
  HKEY key = nullptr;
  if (Open(path, KEY_READ, key) != 0) return false;
  KeyCloser closer(key);
  const LONG result = Layer()->RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size);
  if (not_found != nullptr) *not_found = result == static_cast<LONG>(Win32::kFileNotFound);
  return result == 0;
}

bool Registry::ValueExists(const WString& path, const WString& name, DWORD* type) const {
  DWORD size = 0;
  return QueryValueInfo(path, name, size, type, nullptr);
}

bool Registry::CreateKey(const WString& path, DWORD options, SECURITY_ATTRIBUTES* security, uint32_t& error) const {
  if (Layer() == nullptr || read_only_) {
    error = read_only_ ? Win32::kAccessDenied : Win32::kInvalidFunction;
    return false;
  }
  HKEY key = nullptr;
  error = static_cast<uint32_t>(Layer()->RegCreateKeyExW(root_, JoinPath(path).c_str(), 0, nullptr, options,
                                                         KEY_ALL_ACCESS | view_, security, &key, nullptr));
  if (error != 0) return false;
  Api::RegCloseKey(key);
  return true;
}

bool Registry::TestOpenKey(const WString& path, DWORD, bool read_only, uint32_t* error) const {
  HKEY key = nullptr;
  const uint32_t code = Open(path, read_only ? KEY_READ : KEY_ALL_ACCESS, key);
  if (error != nullptr) *error = code;
  if (code != 0) return false;
  Api::RegCloseKey(key);
  return true;
}

bool Registry::DeleteValue(const WString& path, const WString& name, bool* not_found) const {
  if (not_found != nullptr) *not_found = false;
  if (read_only_) return false;
  HKEY key = nullptr;
  if (Open(path, KEY_WRITE, key) != 0) return false;
  KeyCloser closer(key);
  const LONG result = Layer()->RegDeleteValueW(key, name.c_str());
  if (not_found != nullptr) *not_found = result == static_cast<LONG>(Win32::kFileNotFound);
  return result == 0;
}

bool Registry::DeleteKeyTree(const WString& path, bool* not_found) const {
  if (not_found != nullptr) *not_found = false;
  if (Layer() == nullptr || read_only_) return false;
  HKEY key = nullptr;
  if (Open(path, KEY_READ | DELETE_ACCESS, key) == 0) {
    KeyCloser closer(key);
    DWORD subkeys = 0;
    if (Api::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr) == 0) {
      for (DWORD index = subkeys; index-- > 0;) {
        WString name(kDeleteNameLength, 0);
        DWORD length = kDeleteNameLength;
        if (Layer()->RegEnumKeyExW(key, index, &name[0], &length, nullptr, nullptr, nullptr, nullptr) != 0)
          continue;
        name.resize(length);
        if (!DeleteKeyTree(path + u"\\" + name, nullptr)) return false;
      }
    }
  }
  const LONG result = Layer()->RegDeleteKeyExW(root_, JoinPath(path).c_str(), view_, 0);
  if (not_found != nullptr) *not_found = result == static_cast<LONG>(Win32::kFileNotFound);
  return result == 0;
}

bool Registry::EnumSubKey(const WString& path, DWORD index, WString& name) const {
  HKEY key = nullptr;
  if (Open(path, KEY_ENUMERATE_SUB_KEYS, key) != 0) return false;
  KeyCloser closer(key);
  WString buffer(kEnumNameLength, 0);
  DWORD length = kEnumNameLength;
  if (Layer()->RegEnumKeyExW(key, index, &buffer[0], &length, nullptr, nullptr, nullptr, nullptr) != 0) return false;
  buffer.resize(length);
  name = buffer;
  return true;
}

bool Registry::EnumValue(const WString& path, DWORD index, WString& name, DWORD& size, DWORD& type) const {
  HKEY key = nullptr;
  if (Open(path, KEY_QUERY_VALUE, key) != 0) return false;
  KeyCloser closer(key);
  WString buffer(kEnumNameLength, 0);
  DWORD length = kEnumNameLength;
  if (Layer()->RegEnumValueW(key, index, &buffer[0], &length, nullptr, &type, nullptr, &size) != 0) return false;
  buffer.resize(length);
  name = buffer;
  return true;
}

DWORD Registry::ReadDword(const WString& path, const WString& name, DWORD fallback) const {
  DWORD size = 0;
  if (!QueryValueInfo(path, name, size, nullptr, nullptr) || size != 4) return fallback;
  DWORD value = 0;
  DWORD read = sizeof(value);
  if (!QueryValue(path, name, &value, read, nullptr) || read != 4) return fallback;
  return value;
}

DWORD Registry::ReadBinary(const WString& path, const WString& name, void* buffer, DWORD capacity) const {
  DWORD size = 0;
  if (!QueryValueInfo(path, name, size, nullptr, nullptr)) return 0;
  if (size <= capacity) {
    DWORD read = capacity;
    QueryValue(path, name, buffer, read, nullptr);
  }
  return size;
}

bool Registry::WriteString(const WString& path, const WString& name, const WString& text, DWORD type) const {
  return SetValue(path, name, text.data(), static_cast<DWORD>(text.size() * sizeof(Common::WChar)), type);
}

bool Registry::WriteDword(const WString& path, const WString& name, DWORD value) const {
  return SetValue(path, name, &value, sizeof(value), REG_DWORD);
}

WString Registry::ReadText(const WString& path, const WString& name, const WString& fallback, DWORD* type) const {
  DWORD size = 0;
  if (!QueryValueInfo(path, name, size, type, nullptr) || size < 2) return fallback;
  WString buffer((size + 1) / 2, 0);
  DWORD read = size;
  if (!QueryValue(path, name, &buffer[0], read, nullptr)) return fallback;
  // The characters read (a value may have changed size between the two calls).
  buffer.resize((read + 1) / 2 < buffer.size() ? (read + 1) / 2 : buffer.size());
  if (!buffer.empty() && buffer.back() == 0) buffer.pop_back();
  return buffer;
}

WString Registry::ReadString(const WString& path, const WString& name, const WString& fallback) const {
  return ReadText(path, name, fallback, nullptr);
}

WString Registry::ReadExpandedString(const WString& path, const WString& name, const WString& fallback) const {
  DWORD type = REG_NONE;
  const WString text = ReadText(path, name, fallback, &type);
  if (type != REG_EXPAND_SZ || Layer() == nullptr) return text;
  const DWORD needed = Layer()->ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return text;
  WString expanded(needed, 0);
  const DWORD written = Layer()->ExpandEnvironmentStringsW(text.c_str(), &expanded[0], needed);
  if (written == 0 || written > needed) return text;
  expanded.resize(written);
  if (!expanded.empty() && expanded.back() == 0) expanded.pop_back();
  return expanded;
}

uint32_t DeleteKeyInView(HKEY key, LPCWSTR subkey, REGSAM view) {
  if (CurrentLayer == nullptr) return Win32::kInvalidFunction;
  return static_cast<uint32_t>(CurrentLayer->RegDeleteKeyExW(key, subkey, view, 0));
}

uint32_t ForceDeleteKey(HKEY key, LPCWSTR subkey, REGSAM view) {
  LayerNT* layer = CurrentLayer;
  if (layer == nullptr) return Win32::kInvalidFunction;
  if (!IsNtFamily()) return static_cast<uint32_t>(layer->RegDeleteKeyW(key, subkey));
  if (DeleteKeyInView(key, subkey, view) == 0) return 0;
  // Taking ownership and rewriting the access list: the emulated registry has neither, so only the
  // opening that would precede them is kept, for its answer about a missing key.
  HKEY probe = nullptr;
  const LONG opened = layer->RegOpenKeyExW(key, subkey, 0, WRITE_DAC | view, &probe);
  if (opened != 0) return static_cast<uint32_t>(opened);
  Api::RegCloseKey(probe);
  if (DeleteKeyInView(key, subkey, view) == 0) return 0;
  HKEY parent = nullptr;
  const LONG result = layer->RegOpenKeyExW(key, subkey, 0, DELETE_ACCESS | KEY_ENUMERATE_SUB_KEYS | view, &parent);
  if (result != 0) return static_cast<uint32_t>(result);
  {
    KeyCloser closer(parent);
    // Start again at index 0 after each child removed; a child that is not removed, or a name that
    // cannot be read, is passed over, so the loop ends when a pass removes nothing.
    DWORD index = 0;
    for (;;) {
      WString name(kDeleteNameLength, 0);
      DWORD length = kDeleteNameLength;
      const LONG found = layer->RegEnumKeyExW(parent, index, &name[0], &length, nullptr, nullptr, nullptr, nullptr);
      if (found == static_cast<LONG>(Win32::kNoMoreItems)) break;
      if (found != 0) {
        if (found != static_cast<LONG>(Win32::kMoreData)) break;
        ++index;
        continue;
      }
      name.resize(length);
      if (ForceDeleteKey(parent, name.c_str(), view) == 0) index = 0;
      else ++index;
    }
  }
  return DeleteKeyInView(key, subkey, view);
}

bool ReadAgentSetting(const WString& name, DWORD& value) {
  static const WString kPaths[] = {u"SOFTWARE\\Policies\\Velmora\\Agent", u"SOFTWARE\\Velmora\\Agent"};
  const Registry registry(HkeyLocalMachine(), 1);
  for (const WString& path : kPaths) {
    DWORD type = 0;
    if (!registry.ValueExists(path, name, &type)) continue;
    DWORD data = 0;
    DWORD size = sizeof data;
    if (type == REG_DWORD && registry.QueryValue(path, name, &data, size, &type) && type == REG_DWORD &&
        size == sizeof data) {
      value = data;
      return true;
    }
    // A value of another type or size is no number (a text "42650" is not port 42650): it is
    // skipped, and the other key or the caller's default applies.
    const std::string text = "The agent setting \"" + Common::ToUtf8(name) + "\" under \"" + Common::ToUtf8(path) +
                             "\" is not a 32-bit number (REG_DWORD) and is ignored.";
    Common::TraceAnsiMessage(kTraceWarning, kNetworkModule, kBadSetting, text.c_str());
  }
  return false;
}

}  // namespace Windows
