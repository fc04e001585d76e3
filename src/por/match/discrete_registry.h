// Por::Match::DiscreteValueRegistry: the distinct values of one kind that a property held.
//
// It answers the equality and "ValueIn" conditions of its own kind: an equality holds when the
// value was recorded, a "ValueIn" list when one of its items was. Greater, less and range
// conditions of its kind throw Por::ModuleError 0xFA0001 (a configuration lists such properties as
// continuous). Conditions of other kinds, property and "Is" conditions are ignored; Blob and Error
// registries answer every constraint with true. The saved form is an Array of the values.
#ifndef VELRUN_POR_MATCH_DISCRETE_REGISTRY_H_
#define VELRUN_POR_MATCH_DISCRETE_REGISTRY_H_

#include <memory>

#include "por/match/registry.h"
#include "por/match/value_set.h"

namespace Por {
namespace Match {

template <class T>
class DiscreteValueRegistry final : public Registry {
 public:
  bool Matches(const Constraint& constraint) const override;
  // Records the unit's own value when it is of kind T; the path is not used.
  bool AddPattern(const Flat::TuplePredicate& path, const View::Unit& unit) override;
  std::unique_ptr<Construction::Unit> Save(Construction::UnitFactory& factory) const override;
  // Adds every value of kind T of the saved form, descending into arrays and composites; any other
  // value throws Common::Error 0xFA000A (the values read before it stay).
  void Load(const Flat::TuplePredicate& path, const View::Unit& saved) override;

 private:
  ValueSet<T> values_;
};

// The registry of the kind with that type index (1 to 14), else null.
std::unique_ptr<Registry> CreateDiscreteValueRegistry(int type_index);

// Adds the Strings of a saved form to the set as DiscreteValueRegistry::Load does.
void LoadStrings(const View::Unit& saved, ValueStorage<Common::WString>& values);

}  // namespace Match
}  // namespace Por

#endif  // VELRUN_POR_MATCH_DISCRETE_REGISTRY_H_
