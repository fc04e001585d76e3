// The registries of a store's root and of its configured property paths, and the factory that
// makes them from the configuration.
//
//   RootRegistry            the root: the "Is" type names and the composite's properties
//   CompositeRegistry       two registries asked and fed together
//   IsTraitRegistry         the type names of the "Is" traits met
//   CompositeValueRegistry  one child registry per selected property name
//   MultiValueRegistry      one discrete registry per value kind met
//   ContinuousValueRegistry records nothing, matches everything
#ifndef VELRUN_POR_MATCH_REGISTRIES_H_
#define VELRUN_POR_MATCH_REGISTRIES_H_

#include <map>
#include <memory>

#include "por/flat/predicate_dictionary.h"
#include "por/match/registry.h"
#include "por/match/value_set.h"
#include "por/name_ref.h"

namespace Por {
namespace Match {

class RootRegistry : public Registry {
 public:
  explicit RootRegistry(std::unique_ptr<Registry> inner) : inner_(std::move(inner)) {}
  bool Matches(const Constraint& constraint) const override { return inner_->Matches(constraint); }
  bool AddPattern(const Flat::TuplePredicate& path, const View::Unit& unit) override {
    return inner_->AddPattern(path, unit);
  }
  // The inner saved form marked with the trait "Is" = "Registry".
  std::unique_ptr<Construction::Unit> Save(Construction::UnitFactory& factory) const override;
  void Load(const Flat::TuplePredicate& path, const View::Unit& saved) override { inner_->Load(path, saved); }

 private:
  std::unique_ptr<Registry> inner_;
};

class CompositeRegistry final : public Registry {
 public:
  CompositeRegistry(std::unique_ptr<Registry> first, std::unique_ptr<Registry> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  // Both are asked; true when both say true.
  bool Matches(const Constraint& constraint) const override;
  bool AddPattern(const Flat::TuplePredicate& path, const View::Unit& unit) override;
  // The two saved forms consolidated into one composite.
  std::unique_ptr<Construction::Unit> Save(Construction::UnitFactory& factory) const override;
  void Load(const Flat::TuplePredicate& path, const View::Unit& saved) override;

 private:
  std::unique_ptr<Registry> first_;
  std::unique_ptr<Registry> second_;
};

class IsTraitRegistry final : public Registry {
 public:
  // False when an "Is" condition names a type never met.
  bool Matches(const Constraint& constraint) const override;
  // Records the "Is" traits of the unit; a value that is not a String throws Common::Error 0xFA000A.
  bool AddPattern(const Flat::TuplePredicate& path, const View::Unit& unit) override;
  // {IsTraits: [names...]}
  std::unique_ptr<Construction::Unit> Save(Construction::UnitFactory& factory) const override;
  void Load(const Flat::TuplePredicate& path, const View::Unit& saved) override;

 private:
  ValueSet<Common::WString> names_;
};

class CompositeValueRegistry final : public Registry {
 public:
  // The factory is borrowed and makes the child registries.
  explicit CompositeValueRegistry(RegistryFactory& factory) : factory_(factory) {}
  // Each property condition with a child registry must pass it.
  bool Matches(const Constraint& constraint) const override;
  bool AddPattern(const Flat::TuplePredicate& path, const View::Unit& unit) override;
  std::unique_ptr<Construction::Unit> Save(Construction::UnitFactory& factory) const override;
  // Existing children stay as they are.
  void Load(const Flat::TuplePredicate& path, const View::Unit& saved) override;

 private:
  RegistryFactory& factory_;
  Flat::PredicateDictionary dictionary_;
  std::map<NameRef, std::unique_ptr<Registry>> children_;
};

class MultiValueRegistry final : public Registry {
 public:
  // Every child must pass. A registry that recorded nothing it could test (only Nil, arrays or
  // composites) lets everything through.
  bool Matches(const Constraint& constraint) const override;
  bool AddPattern(const Flat::TuplePredicate& path, const View::Unit& unit) override;
  // {dword: [...], string: [...], ...}
  std::unique_ptr<Construction::Unit> Save(Construction::UnitFactory& factory) const override;
  void Load(const Flat::TuplePredicate& path, const View::Unit& saved) override;

 private:
  std::map<int, std::unique_ptr<Registry>> children_;
};

class ContinuousValueRegistry final : public Registry {
 public:
  bool Matches(const Constraint&) const override { return true; }
  // True on the first call only.
  bool AddPattern(const Flat::TuplePredicate&, const View::Unit&) override;
  std::unique_ptr<Construction::Unit> Save(Construction::UnitFactory& factory) const override;
  void Load(const Flat::TuplePredicate&, const View::Unit&) override {}

 private:
  bool fresh_ = true;
};

// Makes registries by the selector's answer: a composite (property values, then type names), a
// multi-value, a continuous registry, or none.
class SelectiveRegistryFactory final : public RegistryFactory {
 public:
  // The selector is borrowed.
  explicit SelectiveRegistryFactory(const RegistrySelector& selector) : selector_(selector) {}
  std::unique_ptr<Registry> Create(const Flat::TuplePredicate& path) override;

 private:
  const RegistrySelector& selector_;
};

}  // namespace Match
}  // namespace Por

#endif  // VELRUN_POR_MATCH_REGISTRIES_H_
