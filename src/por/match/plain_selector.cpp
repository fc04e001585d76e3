#include "por/match/plain_selector.h"

#include <algorithm>
#include <map>

namespace Por {
namespace Match {

namespace {

// Each code unit's low byte, up to the first one that is zero.
std::string Narrow(const Common::WString& text) {
  std::string out;
  out.reserve(text.size());
  for (Common::WChar c : text) {
    const char byte = static_cast<char>(c & 0xFF);
    if (byte == '\0') break;
    out.push_back(byte);
  }
  return out;
}

// The entries of one keyword's groups, by their position in the text.
void Scan(const Common::WString& text, const Common::WString& keyword, std::vector<std::string>& entries,
          std::map<size_t, std::string>& by_position) {
  size_t position = 0;
  for (;;) {
    const size_t start = text.find(keyword, position);
    if (start == Common::WString::npos) return;
    const size_t begin = start + keyword.size();
    const size_t end = text.find(u')', begin);
    if (end == Common::WString::npos) return;
    std::string entry = Narrow(text.substr(begin, end - begin));
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
    by_position.emplace(begin, std::move(entry));
    position = end + 1;
  }
}

bool Contains(const std::vector<std::string>& entries, const Flat::TuplePredicate& path) {
  for (const std::string& entry : entries) {
    if (Flat::RenderedPredicate(entry).Compare(path) == 0) return true;
  }
  return false;
}

}  // namespace

RegistryPlainSelector::RegistryPlainSelector(const Common::WString& configuration) {
  std::map<size_t, std::string> by_position;
  Scan(configuration, u"Composite(", composite_, by_position);
  Scan(configuration, u"Discrete(", discrete_, by_position);
  Scan(configuration, u"Continuous(", continuous_, by_position);
  // Check every entry, in text order, so that a malformed one fails here and not at some query.
  for (const auto& entry : by_position) Flat::RenderedPredicate check(entry.second);
}

int RegistryPlainSelector::Select(const Flat::TuplePredicate& path) const {
  if (Contains(discrete_, path)) return kDiscrete;
  if (Contains(continuous_, path)) return kContinuous;
  if (Contains(composite_, path)) return kComposite;
  return kNone;
}

}  // namespace Match
}  // namespace Por
