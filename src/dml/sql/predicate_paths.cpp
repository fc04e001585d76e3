#include "dml/sql/predicate_paths.h"

#include <cstdio>

#include "por/flat/tuple_predicate.h"

namespace Dml {

const Common::WChar kValuePredicate[] = u"value";

Common::WString AppendPathStep(const Common::WString& path, const Por::NameRef& name, Common::WChar separator) {
  Common::WString out = path;
  AppendPathStepInPlace(out, name, separator);
  return out;
}

void AppendPathStepInPlace(Common::WString& path, const Por::NameRef& name, Common::WChar separator) {
  path.push_back(separator);
  for (const char* p = name.GetText(); *p != '\0'; ++p) {
    auto c = static_cast<Common::WChar>(static_cast<unsigned char>(*p));
    if (c == kPropertySeparator || c == kTraitSeparator) path.push_back(c);
    path.push_back(c);
  }
}

Common::WString AppendEscapedPathStep(const Common::WString& path, const Por::NameRef& name, Common::WChar separator) {
  Common::WString out = path;
  out.push_back(separator);
  out += Common::WidenBytes(Por::Flat::EscapeName(name.GetText()));
  return out;
}

Common::WString EscapedPredicatePath(const Common::WString& path) {
  auto is_separator = [](Common::WChar c) { return c == kPropertySeparator || c == kTraitSeparator; };
  Common::WString out;
  size_t pos = 0;
  while (pos < path.size()) {
    Common::WChar separator = kPropertySeparator;
    if (is_separator(path[pos])) separator = path[pos++];
    std::string name;
    while (pos < path.size()) {
      const Common::WChar c = path[pos];
      if (is_separator(c)) {
        if (pos + 1 >= path.size() || path[pos + 1] != c) break;
        ++pos;
      }
      name.push_back(static_cast<char>(c & 0xFF));
      ++pos;
    }
    out = AppendEscapedPathStep(out, Por::NameRef(std::string_view(name)), separator);
  }
  return out;
}

bool RemoveLastPathStep(Common::WString& path) {
  if (path.empty()) return false;
  size_t i = path.size();
  while (i > 0) {
    Common::WChar c = path[i - 1];
    if (c != kPropertySeparator && c != kTraitSeparator) {
      --i;
    } else if (i >= 2 && path[i - 2] == c) {
      i -= 2;
    } else {
      path.resize(i - 1);
      return true;
    }
  }
  path.clear();
  return true;
}

std::string NextIndexText(uint32_t& counter) { return std::to_string(counter++); }

std::string ElementCountText(uint32_t index) {
  char buffer[16];
  int size = std::snprintf(buffer, sizeof buffer, "%010u", static_cast<unsigned>(index));
  return std::string(buffer, static_cast<size_t>(size));
}

std::string NarrowPath(const Common::WString& path) {
  std::string out;
  out.reserve(path.size());
  for (Common::WChar c : path) out.push_back(static_cast<char>(c & 0xFF));
  return out;
}

Common::WString WidenPath(const std::string& path) { return Common::WidenBytes(path); }

std::string MakeSubjectText(const Common::Guid& guid, const std::string& suffix) {
  std::string text = Common::Guid::ToString(guid);
  text.push_back('-');
  text += suffix;
  return text;
}

Common::Guid GuidFromSubjectText(const std::string& text) {
  Common::Guid guid;
  if (!Common::Guid::Parse(guid, text.c_str())) return Common::Guid();
  return guid;
}

}  // namespace Dml
