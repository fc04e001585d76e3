#include "fs/posix_path.h"

#include "common/system_messages.h"
#include "common/text.h"
#include "fs/windows_path.h"

namespace posix_path {
namespace {

using Common::WChar;
using Common::WString;
using Common::WStringView;

bool is_letter(WChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

uint32_t windows_form_error(const WChar* name) {
  const bool unc_like = name[0] == u'\\' && name[1] == u'\\';
  const bool drive_like =
      is_letter(name[0]) && name[1] == u':' && (name[2] == 0 || windows_path::is_separator(name[2]));
  if (!unc_like && !drive_like) return 0;
  WString full;
  if (!windows_path::normalise(u"", name, false, &full)) return Common::Win32::kInvalidName;
  if (full.size() >= 2 && full[1] == u':') return Common::Win32::kInvalidDrive;
  if (full.compare(0, 4, u"\\\\?\\") == 0) return Common::Win32::kNotSupported;
  return Common::Win32::kBadNetName;
}

bool normalise(WStringView base, const WChar* name, WString* out) {
  if (name == nullptr || name[0] == 0 || windows_form_error(name) != 0) return false;
  WString result = name[0] == u'/' ? WString(u"/") : WString(base);
  if (result.empty() || result.back() != u'/') result.push_back(u'/');
  const WChar* p = name;
  while (*p != 0) {
    if (*p == u'/') {
      ++p;
      continue;
    }
    const WChar* end = p;
    while (*end != 0 && *end != u'/') ++end;
    const WStringView component(p, static_cast<size_t>(end - p));
    p = end;
    if (component == u".") continue;
    if (component == u"..") {
      if (result.size() > 1) result.resize(result.rfind(u'/', result.size() - 2) + 1);
      continue;
    }
    result.append(component);
    result.push_back(u'/');
  }
  *out = std::move(result);
  return true;
}

WString entry_path(WStringView normalised) {
  if (normalised.size() <= 1) return WString(u"/");
  WString out(normalised);
  if (out.back() == u'/') out.pop_back();
  return out;
}

bool valid_name(const WChar* name) {
  if (name == nullptr || name[0] == 0) return false;
  for (const WChar* p = name; *p != 0; ++p)
    if (*p == u'/') return false;
  const WStringView n(name);
  return n != u"." && n != u"..";
}

int relation(WStringView self, WStringView other) {
  if (other.size() < self.size() || other.compare(0, self.size(), self) != 0) return 2;
  return other.size() > self.size() ? 1 : 0;
}

std::string native(WStringView path) { return Common::ToUtf8(path); }

}  // namespace posix_path
