// Por::Match::RegistryPlainSelector: the registry selector of a store's configuration text.
//
// The text holds groups "Composite(<path>)", "Discrete(<path>)" and "Continuous(<path>)", one
// predicate text each (".State", ".a&dot;b^t", "" for the root); everything outside the groups is
// ignored, and a path cannot hold ")". A path selects exactly its own entry, not the paths below
// it; discrete entries are consulted first, then continuous, then composite.
#ifndef VELRUN_POR_MATCH_PLAIN_SELECTOR_H_
#define VELRUN_POR_MATCH_PLAIN_SELECTOR_H_

#include <string>
#include <unordered_map>

#include "common/types.h"
#include "por/match/registry.h"

namespace Por {
namespace Match {

class RegistryPlainSelector final : public RegistrySelector {
 public:
  // Every entry is checked here: one that is not a predicate text throws Common::Error 0xFA0001
  // (the first such entry in the text).
  explicit RegistryPlainSelector(const Common::WString& configuration);
  int Select(const Flat::TuplePredicate& path) const override;

 private:
  // Every entry, parsed once, by the key of its token sequence (PathKey); the value is the kind it
  // selects (discrete before continuous before composite).
  std::unordered_map<std::string, int> entries_;
};

}  // namespace Match
}  // namespace Por

#endif  // VELRUN_POR_MATCH_PLAIN_SELECTOR_H_
