#include "por/match/registries.h"

#include "por/flat/tuple_predicate.h"

#include <string_view>
#include <utility>

#include "por/interface_names.h"
#include "por/match/discrete_registry.h"
#include "por/match/plain_selector.h"
#include "por/module_error.h"
#include "por/string_trait.h"
#include "por/util/consolidate.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"
#include "por/visitors.h"

namespace Por {
namespace Match {

namespace {

const NameRef kIs("Is");
const NameRef kIsTraits("IsTraits");

class IsTraitMatcher final : public NullConstraintDefinition {
 public:
  using NullConstraintDefinition::Define;
  explicit IsTraitMatcher(const ValueStorage<Common::WString>& names) : names_(names) {}
  void DefineIs(const Common::WString& type_name) override { result = result && names_.Contains(type_name); }
  bool result = true;

 private:
  const ValueStorage<Common::WString>& names_;
};

class TraitsIndexer final : public View::TypeMismatchThrowingVisitor {
 public:
  explicit TraitsIndexer(ValueStorage<Common::WString>& names)
      : View::TypeMismatchThrowingVisitor(Type::kString), names_(names) {}
  void VisitString(const View::ComplexValue<Common::WString>& value) override {
    if (names_.Add(value.Get())) changed = true;
  }
  bool changed = false;

 private:
  ValueStorage<Common::WString>& names_;
};

class CompositeValueMatcher final : public NullConstraintDefinition {
 public:
  using NullConstraintDefinition::Define;
  explicit CompositeValueMatcher(const std::map<NameRef, std::unique_ptr<Registry>>& children)
      : children_(children) {}
  void DefineProperty(const NameRef& name, const Constraint& constraint) override {
    if (!result) return;
    auto child = children_.find(name);
    if (child != children_.end()) result = child->second->Matches(constraint);
  }
  bool result = true;

 private:
  const std::map<NameRef, std::unique_ptr<Registry>>& children_;
};

// Records the unit's own value in the discrete registry of its kind, made on first use.
class ValueRegistryUpdater {
 public:
  ValueRegistryUpdater(const Flat::TuplePredicate& path, const View::Unit& unit,
                       std::map<int, std::unique_ptr<Registry>>& children)
      : path_(path), unit_(unit), children_(children) {}
  template <class V>
  void operator()(const V&) {
    constexpr int kind = V::kTypeIndex;
    if (kind == Type::kNil || kind == Type::kArray || kind == Type::kComposite) return;
    std::unique_ptr<Registry>& child = children_[kind];
    if (!child) child = CreateDiscreteValueRegistry(kind);
    changed = child->AddPattern(path_, unit_);
  }
  bool changed = false;

 private:
  const Flat::TuplePredicate& path_;
  const View::Unit& unit_;
  std::map<int, std::unique_ptr<Registry>>& children_;
};

}  // namespace

std::unique_ptr<Construction::Unit> RootRegistry::Save(Construction::UnitFactory& factory) const {
  std::unique_ptr<Construction::Unit> saved = inner_->Save(factory);
  Construction::AddStringTrait(*saved, kIs, InterfaceNames::Registry(), factory);
  return saved;
}

bool CompositeRegistry::Matches(const Constraint& constraint) const {
  const bool first = first_->Matches(constraint);
  const bool second = second_->Matches(constraint);
  return first && second;
}

bool CompositeRegistry::AddPattern(const Flat::TuplePredicate& path, const View::Unit& unit) {
  const bool first = first_->AddPattern(path, unit);
  const bool second = second_->AddPattern(path, unit);
  return first || second;
}

std::unique_ptr<Construction::Unit> CompositeRegistry::Save(Construction::UnitFactory& factory) const {
  std::unique_ptr<Construction::Unit> saved = factory.CreateComposite();
  saved = Util::ConsolidateInto(std::move(saved), *first_->Save(factory), factory);
  return Util::ConsolidateInto(std::move(saved), *second_->Save(factory), factory);
}

void CompositeRegistry::Load(const Flat::TuplePredicate& path, const View::Unit& saved) {
  first_->Load(path, saved);
  second_->Load(path, saved);
}

bool IsTraitRegistry::Matches(const Constraint& constraint) const {
  IsTraitMatcher matcher(names_);
  constraint.Define(matcher);
  return matcher.result;
}

bool IsTraitRegistry::AddPattern(const Flat::TuplePredicate&, const View::Unit& unit) {
  TraitsIndexer indexer(names_);
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    trait.GetValue().Accept(indexer);
    return false;
  });
  unit.GetTraits().ForEachNamed(kIs, each);
  return indexer.changed;
}

std::unique_ptr<Construction::Unit> IsTraitRegistry::Save(Construction::UnitFactory& factory) const {
  std::unique_ptr<Construction::Unit> saved = factory.CreateComposite();
  Util::AddProperty(*saved, kIsTraits, names_.Save(factory), factory);
  return saved;
}

void IsTraitRegistry::Load(const Flat::TuplePredicate&, const View::Unit& saved) {
  auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
    if (property.GetName() == kIsTraits) LoadStrings(property.GetUnit(), names_);
    return false;
  });
  Util::EnumerateProperties(saved, each);
}

bool CompositeValueRegistry::Matches(const Constraint& constraint) const {
  CompositeValueMatcher matcher(children_);
  constraint.Define(matcher);
  return matcher.result;
}

bool CompositeValueRegistry::AddPattern(const Flat::TuplePredicate& path, const View::Unit& unit) {
  bool changed = false;
  auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
    // A name holding "&dot;" or "&roof;" has no predicate text, so no configuration names it.
    if (Flat::HoldsEscapeSequence(property.GetName().GetText())) return false;
    Flat::CompositePredicate property_path(path, dictionary_.PropertyToken(property.GetName()));
    auto child = children_.find(property.GetName());
    if (child == children_.end()) {
      std::unique_ptr<Registry> created = factory_.Create(property_path);
      if (!created) return false;
      child = children_.emplace(property.GetName(), std::move(created)).first;
      changed = true;
    }
    if (child->second->AddPattern(property_path, property.GetUnit())) changed = true;
    return false;
  });
  Util::EnumerateProperties(unit, each);
  return changed;
}

std::unique_ptr<Construction::Unit> CompositeValueRegistry::Save(Construction::UnitFactory& factory) const {
  std::unique_ptr<Construction::Unit> saved = factory.CreateComposite();
  for (const auto& child : children_) Util::AddProperty(*saved, child.first, child.second->Save(factory), factory);
  return saved;
}

void CompositeValueRegistry::Load(const Flat::TuplePredicate& path, const View::Unit& saved) {
  auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
    if (Flat::HoldsEscapeSequence(property.GetName().GetText())) return false;
    Flat::CompositePredicate property_path(path, dictionary_.PropertyToken(property.GetName()));
    std::unique_ptr<Registry> created = factory_.Create(property_path);
    if (!created) return false;
    created->Load(property_path, property.GetUnit());
    children_.emplace(property.GetName(), std::move(created));
    return false;
  });
  Util::EnumerateProperties(saved, each);
}

bool MultiValueRegistry::Matches(const Constraint& constraint) const {
  for (const auto& child : children_) {
    if (!child.second->Matches(constraint)) return false;
  }
  return true;
}

bool MultiValueRegistry::AddPattern(const Flat::TuplePredicate& path, const View::Unit& unit) {
  ValueRegistryUpdater updater(path, unit, children_);
  View::Detail::UnitVisitorAdaptor<ValueRegistryUpdater> adaptor(&updater);
  unit.Accept(adaptor);
  return updater.changed;
}

std::unique_ptr<Construction::Unit> MultiValueRegistry::Save(Construction::UnitFactory& factory) const {
  std::unique_ptr<Construction::Unit> saved = factory.CreateComposite();
  for (const auto& child : children_) {
    Util::AddProperty(*saved, NameRef(std::string_view(Util::GetValueTypeNarrowName(child.first))),
                      child.second->Save(factory), factory);
  }
  return saved;
}

void MultiValueRegistry::Load(const Flat::TuplePredicate& path, const View::Unit& saved) {
  auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
    if (Util::IsComposite(property.GetUnit())) return false;
    for (int kind = Type::kBoolean; kind <= Type::kError; ++kind) {
      if (property.GetName() != NameRef(std::string_view(Util::GetValueTypeNarrowName(kind)))) continue;
      std::unique_ptr<Registry> created = CreateDiscreteValueRegistry(kind);
      created->Load(path, property.GetUnit());
      children_.emplace(kind, std::move(created));
      break;
    }
    return false;
  });
  Util::EnumerateProperties(saved, each);
}

bool ContinuousValueRegistry::AddPattern(const Flat::TuplePredicate&, const View::Unit&) {
  const bool fresh = fresh_;
  fresh_ = false;
  return fresh;
}

std::unique_ptr<Construction::Unit> ContinuousValueRegistry::Save(Construction::UnitFactory& factory) const {
  return factory.CreateComposite();
}

std::unique_ptr<Registry> SelectiveRegistryFactory::Create(const Flat::TuplePredicate& path) {
  switch (selector_.Select(path)) {
    case RegistrySelector::kComposite:
      return std::make_unique<CompositeRegistry>(std::make_unique<CompositeValueRegistry>(*this),
                                                 std::make_unique<IsTraitRegistry>());
    case RegistrySelector::kDiscrete:
      return std::make_unique<MultiValueRegistry>();
    case RegistrySelector::kContinuous:
      return std::make_unique<ContinuousValueRegistry>();
    default:
      return nullptr;
  }
}

namespace {

class RegistryFactoryFacade final : public RegistryFactory {
 public:
  explicit RegistryFactoryFacade(const Common::WString& configuration)
      : selector_(configuration), factory_(selector_) {}
  std::unique_ptr<Registry> Create(const Flat::TuplePredicate& path) override { return factory_.Create(path); }

 private:
  RegistryPlainSelector selector_;
  SelectiveRegistryFactory factory_;
};

// Keeps the factory that the inner registries borrow.
class RootRegistryFacade final : public RootRegistry {
 public:
  explicit RootRegistryFacade(std::unique_ptr<RegistryFactory> factory)
      : RootRegistry(std::make_unique<CompositeRegistry>(std::make_unique<IsTraitRegistry>(),
                                                         std::make_unique<CompositeValueRegistry>(*factory))),
        factory_(std::move(factory)) {}

 private:
  std::unique_ptr<RegistryFactory> factory_;
};

}  // namespace

std::unique_ptr<RegistryFactory> CreateRegistryFactory(const Common::WString& configuration) {
  return std::make_unique<RegistryFactoryFacade>(configuration);
}

std::unique_ptr<Registry> CreateRootRegistry(std::unique_ptr<RegistryFactory> factory) {
  return std::make_unique<RootRegistryFacade>(std::move(factory));
}

}  // namespace Match
}  // namespace Por
