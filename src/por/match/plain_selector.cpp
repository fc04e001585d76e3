#include "por/match/plain_selector.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "common/line_tag.h"
#include "por/module_error.h"

namespace Por {
namespace Match {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/match/plain_selector.cpp");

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

// One key per token sequence: kind, name length and name bytes of each token.
class PathKey final : public Flat::TokenProcessor {
 public:
  bool Process(const Flat::PredicateToken& token, bool) override {
    const std::string_view name = token.Name();
    const uint32_t size = static_cast<uint32_t>(name.size());
    key.push_back(static_cast<char>(token.Kind()));
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    key.append(name.data(), name.size());
    if (token.Kind() == Flat::PredicateToken::kProperty && name == "IsTraits") names_is_traits = true;
    return false;
  }
  std::string key;
  bool names_is_traits = false;
};

std::string KeyOf(const Flat::TuplePredicate& path) {
  PathKey key;
  path.ForEachToken(key);
  return std::move(key.key);
}

}  // namespace

RegistryPlainSelector::RegistryPlainSelector(const Common::WString& configuration) {
  std::vector<std::string> composite;
  std::vector<std::string> discrete;
  std::vector<std::string> continuous;
  std::map<size_t, std::string> by_position;
  Scan(configuration, u"Composite(", composite, by_position);
  Scan(configuration, u"Discrete(", discrete, by_position);
  Scan(configuration, u"Continuous(", continuous, by_position);
  // Check every entry, in text order, so that a malformed one fails here and not at some query.
  // A property named "IsTraits" would share its name with the Is-trait names of a saved registry.
  for (const auto& entry : by_position) {
    PathKey key;
    Flat::RenderedPredicate(entry.second).ForEachToken(key);
    if (key.names_is_traits) {
      ThrowModuleError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorRegistryReservedName, configuration);
    }
  }
  // The first group that lists a path selects it: discrete, continuous, composite.
  for (const std::string& entry : discrete) entries_.emplace(KeyOf(Flat::RenderedPredicate(entry)), kDiscrete);
  for (const std::string& entry : continuous) entries_.emplace(KeyOf(Flat::RenderedPredicate(entry)), kContinuous);
  for (const std::string& entry : composite) entries_.emplace(KeyOf(Flat::RenderedPredicate(entry)), kComposite);
}

int RegistryPlainSelector::Select(const Flat::TuplePredicate& path) const {
  auto found = entries_.find(KeyOf(path));
  return found != entries_.end() ? found->second : kNone;
}

}  // namespace Match
}  // namespace Por
