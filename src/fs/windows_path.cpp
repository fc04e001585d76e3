#include "fs/windows_path.h"

namespace windows_path {
namespace {

using Common::WChar;
using Common::WString;
using Common::WStringView;

bool is_letter(WChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

WChar upper(WChar c) {
  if (c >= u'a' && c <= u'z') return static_cast<WChar>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WChar>(c - 32);
  return c;
}

// Characters that no component may hold (the separators and ':' end a component instead).
bool is_forbidden(WChar c) {
  return (c >= 1 && c <= 31) || c == u'"' || c == u'*' || c == u'<' || c == u'>' || c == u'?' || c == u'|';
}

size_t length_of(const WChar* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// ".." : back to just after the '\' before the final '\'; below 3 characters the computer root.
void remove_last(WString& result) {
  if (result.size() < 2) {
    result.clear();
    return;
  }
  const size_t before = result.rfind(u'\\', result.size() - 2);
  if (before == WString::npos || before + 1 < 3) {
    result.clear();
    return;
  }
  result.resize(before + 1);
}

}  // namespace

size_t root_length(WStringView path) {
  if (path.size() <= 2) return 0;
  if (path[0] != u'\\') return 3;
  int seen = 0;
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == u'\\' && ++seen == 3) return i + 1;
  }
  return 0;
}

bool normalise(WStringView base, const WChar* name, bool allow_stream, WString* out) {
  const size_t n = length_of(name);
  if (n == 0) return false;
  auto at = [&](size_t i) -> WChar { return i < n ? name[i] : 0; };

  WString result;
  size_t i = 0;
  if (is_separator(at(0)) && is_separator(at(1)) && at(2) == u'?' && is_separator(at(3))) {
    if (upper(at(4)) == u'U' && upper(at(5)) == u'N' && upper(at(6)) == u'C' && is_separator(at(7))) {
      result = u"\\\\";
      i = 8;
    } else if (is_letter(at(4)) && at(5) == u':' && (is_separator(at(6)) || at(6) == 0)) {
      result = {upper(at(4)), u':', u'\\'};
      i = 6;
    } else {
      result = u"\\\\?\\";
      i = 4;
    }
  } else if (is_separator(at(0)) && is_separator(at(1))) {
    result = u"\\\\";
    i = 2;
  } else if (is_separator(at(0))) {
    const size_t root = root_length(base);
    if (root == 0) return false;
    result = WString(base.substr(0, root));
    i = 1;
  } else if (is_letter(at(0)) && at(1) == u':') {
    if (!is_separator(at(2)) && base.size() >= 3 && base[1] == u':' && base[0] == upper(at(0)))
      result = WString(base);
    else
      result = {upper(at(0)), u':', u'\\'};
    i = 2;
  } else {
    result = WString(base);
  }

  bool in_stream = false;
  while (i < n) {
    const WChar c = name[i];
    if (is_separator(c)) {
      if (in_stream) return false;
      ++i;
      continue;
    }
    if (c == u':') {
      // A ':' right after a separator names a stream of the directory itself.
      if (!allow_stream || in_stream || root_length(result) == 0) return false;
      if (i + 1 >= n) return false;
      if (result.size() > root_length(result)) result.pop_back();
      result.push_back(u':');
      in_stream = true;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !is_separator(name[j]) && name[j] != u':') {
      if (is_forbidden(name[j])) return false;
      ++j;
    }
    WString component(name + i, j - i);
    i = j;
    if (!in_stream && component == u".") continue;
    if (!in_stream && component == u"..") {
      remove_last(result);
      continue;
    }
    if (result.empty()) return false;
    while (!component.empty() && (component.back() == u' ' || component.back() == u'.')) component.pop_back();
    if (component.empty() || component.size() > 255) return false;
    result += component;
    if (i < n && name[i] == u':' && i + 1 < n) {
      if (!allow_stream || in_stream || root_length(result) == 0) return false;
      result.push_back(u':');
      in_stream = true;
      ++i;
    } else {
      result.push_back(u'\\');
    }
  }
  if (result.size() == 2 || result == u"\\\\?\\") return false;
  *out = std::move(result);
  return true;
}

bool names_equal(const WChar* a, const WChar* b, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (a[i] != b[i] && upper(a[i]) != upper(b[i])) return false;
  return true;
}

int relation(WStringView self, WStringView other) {
  const size_t length = self.size();
  if (other.size() < length) return 2;
  if (!names_equal(self.data(), other.data(), length)) return 2;
  return other.size() > length ? 1 : 0;
}

bool valid_name(const WChar* name) {
  if (name == nullptr || name[0] == 0) return false;
  bool meaningful = false;
  for (const WChar* p = name; *p != 0; ++p) {
    const WChar c = *p;
    if (is_forbidden(c) || c == u'/' || c == u':' || c == u'\\') return false;
    if (c != u' ' && c != u'.') meaningful = true;
  }
  return meaningful;
}

WString long_path(WStringView full) {
  if (full.size() >= 1 && full[0] == u'\\') {
    if (full.size() >= 3 && full[2] == u'?') return WString(full);
    return u"\\\\?\\UNC" + WString(full.substr(1));
  }
  return u"\\\\?\\" + WString(full);
}

}  // namespace windows_path
