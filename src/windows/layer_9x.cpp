// The 9x variant of the layer object: wide texts go to the ANSI twins and come back converted.
#include <cstring>
#include <vector>

#include "common/system_messages.h"
#include "windows/ansi_text.h"
#include "windows/api_environment.h"
#include "windows/api_locale.h"
#include "windows/api_registry.h"
#include "windows/last_error.h"
#include "windows/layer.h"

namespace Windows {
namespace {

// Copies the ANSI text received in `buffer` (up to and including its first NUL, or all of it) into
// `out` as wide text; answers the characters written, with the NUL when one was received.
size_t CopyBack(const std::vector<char>& buffer, size_t received, LPWSTR out, size_t capacity) {
  const size_t text = strnlen(buffer.data(), received);
  Common::WString wide = WideFromAnsi(buffer.data(), text);
  if (text < received) wide.push_back(0);
  const size_t count = wide.size() < capacity ? wide.size() : capacity;
  if (count != 0) std::memcpy(out, wide.data(), count * sizeof(Common::WChar));
  return count;
}

// Shared by the name outputs of the two enumerations: `length` is in characters on the way in
// (capacity, with the NUL) and out (without it).
LONG ReceiveName(LONG result, const std::vector<char>& buffer, DWORD received, LPWSTR name, DWORD* length,
                 DWORD capacity) {
  if (result != 0 || name == nullptr || length == nullptr) return result;
  std::vector<char> text(buffer.begin(), buffer.begin() + received);
  text.push_back('\0');
  const size_t count = CopyBack(text, text.size(), name, capacity);
  *length = count == 0 ? 0 : static_cast<DWORD>(count - 1);
  return result;
}

// Value data of the enumeration and the query: string types come back as wide text; without a
// buffer the size is reported doubled.
LONG ReceiveData(LONG result, DWORD type, const std::vector<uint8_t>& ansi, DWORD received, BYTE* data,
                 DWORD* size, DWORD capacity) {
  if (size == nullptr) return result;
  if (!IsStringType(type)) {
    if (result == 0 && data != nullptr && received != 0) std::memcpy(data, ansi.data(), received);
    *size = received;
    return result;
  }
  if (data == nullptr || result != 0) {
    if (result == 0 || result == static_cast<LONG>(Common::Win32::kMoreData)) *size = received * 2;
    return result;
  }
  const std::vector<uint8_t> wide = WideDataFromAnsi(ansi.data(), received);
  if (wide.size() > capacity) {
    *size = static_cast<DWORD>(wide.size());
    return static_cast<LONG>(Common::Win32::kMoreData);
  }
  if (!wide.empty()) std::memcpy(data, wide.data(), wide.size());
  *size = static_cast<DWORD>(wide.size());
  return 0;
}

}  // namespace

LONG Layer9x::RegOpenKeyExW(HKEY key, LPCWSTR subkey, DWORD options, REGSAM access, HKEY* result) {
  const AnsiArgument ansi_subkey(subkey);
  return Api::RegOpenKeyExA(key, ansi_subkey.get(), options, access, result);
}

LONG Layer9x::RegCreateKeyExW(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR key_class, DWORD options,
                              REGSAM access, SECURITY_ATTRIBUTES* security, HKEY* result,
                              DWORD* disposition) {
  const AnsiArgument ansi_subkey(subkey);
  AnsiArgument ansi_class(key_class);
  std::string class_text = ansi_class.get() == nullptr ? std::string() : std::string(ansi_class.get());
  return Api::RegCreateKeyExA(key, ansi_subkey.get(), reserved,
                              ansi_class.get() == nullptr ? nullptr : &class_text[0], options, access,
                              security, result, disposition);
}

LONG Layer9x::RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                            LPWSTR key_class, DWORD* class_length, FILETIME* last_write) {
  const DWORD capacity = name_length != nullptr ? *name_length : 0;
  std::vector<char> buffer(capacity + 1);
  DWORD received = capacity;
  std::vector<char> class_buffer(class_length != nullptr ? *class_length + 1 : 1);
  DWORD class_received = class_length != nullptr ? *class_length : 0;
  const LONG result = Api::RegEnumKeyExA(key, index, name != nullptr ? buffer.data() : nullptr,
                                         name_length != nullptr ? &received : nullptr, reserved,
                                         key_class != nullptr ? class_buffer.data() : nullptr,
                                         class_length != nullptr ? &class_received : nullptr, last_write);
  if (result == 0 && key_class != nullptr && class_length != nullptr)
    ReceiveName(0, class_buffer, class_received, key_class, class_length, *class_length);
  return ReceiveName(result, buffer, received, name, name_length, capacity);
}

LONG Layer9x::RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                            DWORD* type, BYTE* data, DWORD* data_size) {
  const DWORD capacity = name_length != nullptr ? *name_length : 0;
  std::vector<char> buffer(capacity + 1);
  DWORD received = capacity;
  const DWORD data_capacity = data_size != nullptr ? *data_size : 0;
  std::vector<uint8_t> ansi(data_capacity + 1);
  DWORD data_received = data_capacity;
  DWORD value_type = REG_NONE;
  LONG result = Api::RegEnumValueA(key, index, name != nullptr ? buffer.data() : nullptr,
                                   name_length != nullptr ? &received : nullptr, reserved, &value_type,
                                   data != nullptr ? ansi.data() : nullptr,
                                   data_size != nullptr ? &data_received : nullptr);
  if (type != nullptr && (result == 0 || result == static_cast<LONG>(Common::Win32::kMoreData))) *type = value_type;
  result = ReceiveData(result, value_type, ansi, data_received, data, data_size, data_capacity);
  return ReceiveName(result, buffer, received, name, name_length, capacity);
}

LONG Layer9x::RegDeleteKeyW(HKEY key, LPCWSTR subkey) {
  const AnsiArgument ansi_subkey(subkey);
  return Api::RegDeleteKeyA(key, ansi_subkey.get());
}

LONG Layer9x::RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                             DWORD size) {
  const AnsiArgument ansi_name(name);
  if (!IsStringType(type) || data == nullptr)
    return Api::RegSetValueExA(key, ansi_name.get(), reserved, type, data, size);
  const std::vector<uint8_t> ansi = AnsiDataFromWide(data, size);
  return Api::RegSetValueExA(key, ansi_name.get(), reserved, type, ansi.data(), static_cast<DWORD>(ansi.size()));
}

LONG Layer9x::RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                               DWORD* size) {
  const AnsiArgument ansi_name(name);
  const DWORD capacity = size != nullptr ? *size : 0;
  std::vector<uint8_t> ansi(capacity + 1);
  DWORD received = capacity;
  DWORD value_type = REG_NONE;
  const LONG result = Api::RegQueryValueExA(key, ansi_name.get(), reserved, &value_type,
                                            data != nullptr ? ansi.data() : nullptr,
                                            size != nullptr ? &received : nullptr);
  if (type != nullptr && (result == 0 || result == static_cast<LONG>(Common::Win32::kMoreData))) *type = value_type;
  return ReceiveData(result, value_type, ansi, received, data, size, capacity);
}

LONG Layer9x::RegDeleteValueW(HKEY key, LPCWSTR name) {
  const AnsiArgument ansi_name(name);
  return Api::RegDeleteValueA(key, ansi_name.get());
}

DWORD Layer9x::ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  const AnsiArgument ansi_source(source);
  if (destination == nullptr || size == 0) return Api::ExpandEnvironmentStringsA(ansi_source.get(), nullptr, 0);
  std::vector<char> buffer(size);
  const DWORD needed = Api::ExpandEnvironmentStringsA(ansi_source.get(), buffer.data(), size);
  if (needed == 0 || needed > size) return needed;
  return static_cast<DWORD>(CopyBack(buffer, needed, destination, size));
}

int Layer9x::GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int capacity) {
  if (data == nullptr || capacity <= 0) return Api::GetLocaleInfoA(locale, type, nullptr, 0);
  std::vector<char> buffer(static_cast<size_t>(capacity));
  const int received = Api::GetLocaleInfoA(locale, type, buffer.data(), capacity);
  if (received <= 0) return received;
  return static_cast<int>(CopyBack(buffer, static_cast<size_t>(received), data, static_cast<size_t>(capacity)));
}

int Layer9x::GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR picture, LPWSTR out,
                            int capacity) {
  const AnsiArgument ansi_picture(picture);
  if (out == nullptr || capacity <= 0)
    return Api::GetTimeFormatA(locale, flags, time, ansi_picture.get(), nullptr, 0);
  std::vector<char> buffer(static_cast<size_t>(capacity));
  const int received = Api::GetTimeFormatA(locale, flags, time, ansi_picture.get(), buffer.data(), capacity);
  if (received <= 0) return received;
  return static_cast<int>(CopyBack(buffer, static_cast<size_t>(received), out, static_cast<size_t>(capacity)));
}

int Layer9x::GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR out,
                            int capacity) {
  const AnsiArgument ansi_picture(picture);
  if (out == nullptr || capacity <= 0)
    return Api::GetDateFormatA(locale, flags, date, ansi_picture.get(), nullptr, 0);
  std::vector<char> buffer(static_cast<size_t>(capacity));
  const int received = Api::GetDateFormatA(locale, flags, date, ansi_picture.get(), buffer.data(), capacity);
  if (received <= 0) return received;
  return static_cast<int>(CopyBack(buffer, static_cast<size_t>(received), out, static_cast<size_t>(capacity)));
}

BOOL Layer9x::Shell_NotifyIconA(DWORD, NOTIFYICONDATAA*) {
  SetLastError(Common::Win32::kCallNotImplemented);
  return kFalse;
}

}  // namespace Windows
