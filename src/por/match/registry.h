// Match registries: compact indexes of the values held by the units a store recorded, per
// configured property path, that rule out queries no recorded unit can satisfy.
//
// A registry's answer is a pre-filter: false means that no recorded unit can satisfy the
// constraint, true lets it through. A registry can be saved to a unit and loaded back.
//
// Thread safety: none; the owner serializes every call on a registry and everything in it.
#ifndef VELRUN_POR_MATCH_REGISTRY_H_
#define VELRUN_POR_MATCH_REGISTRY_H_

#include <memory>

#include "common/types.h"
#include "por/flat/tuple_predicate.h"
#include "por/match/constraint.h"
#include "por/unit_factory.h"
#include "por/view.h"

namespace Por {
namespace Match {

class Registry : public Common::NonCopyable {
 public:
  // False when no recorded unit can satisfy the constraint. The registry does not change.
  virtual bool Matches(const Constraint& constraint) const = 0;
  // Records the unit found at `path` (the empty predicate for the root); true when the registry
  // changed.
  virtual bool AddPattern(const Flat::TuplePredicate& path, const View::Unit& unit) = 0;
  // The saved form, made with `factory`.
  virtual std::unique_ptr<Construction::Unit> Save(Construction::UnitFactory& factory) const = 0;
  // Adds what a saved form records; what is recorded already stays.
  virtual void Load(const Flat::TuplePredicate& path, const View::Unit& saved) = 0;
};

class RegistryFactory : public Common::NonCopyable {
 public:
  // The registry for the unit at `path`, or null when that path is not indexed.
  virtual std::unique_ptr<Registry> Create(const Flat::TuplePredicate& path) = 0;
};

// Which kind of registry indexes a path.
class RegistrySelector : public Common::NonCopyable {
 public:
  enum Code : int { kComposite = 0, kDiscrete = 1, kContinuous = 2, kNone = 3 };
  // kComposite, kDiscrete or kContinuous; any other value: not indexed.
  virtual int Select(const Flat::TuplePredicate& path) const = 0;
};

// The factory of the configuration text ("Discrete(.State).Composite(.Result)"); a malformed
// entry throws Common::Error 0xFA0001.
std::unique_ptr<RegistryFactory> CreateRegistryFactory(const Common::WString& configuration);
// The root registry of a store over the factory, which it owns.
std::unique_ptr<Registry> CreateRootRegistry(std::unique_ptr<RegistryFactory> factory);

}  // namespace Match
}  // namespace Por

#endif  // VELRUN_POR_MATCH_REGISTRY_H_
