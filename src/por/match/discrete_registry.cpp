#include "por/match/discrete_registry.h"

#include "por/module_error.h"
#include "por/visitors.h"

namespace Por {
namespace Match {

namespace {

// The value view of a recorded kind.
template <class T>
struct RecordedView {
  using Type = View::ScalarValue<T>;
};
template <>
struct RecordedView<Blob> {
  using Type = View::ComplexValue<Blob>;
};
template <>
struct RecordedView<Common::Guid> {
  using Type = View::ComplexValue<Common::Guid>;
};
template <>
struct RecordedView<Common::WString> {
  using Type = View::ComplexValue<Common::WString>;
};
template <>
struct RecordedView<Common::Error> {
  using Type = View::ComplexValue<Common::Error>;
};

template <class T>
constexpr int kKindIndex = RecordedView<T>::Type::kTypeIndex;

// Whether a constraint can carry value conditions of kind T.
template <class T>
struct HasConditions {
  static constexpr bool value = true;
};
template <>
struct HasConditions<Blob> {
  static constexpr bool value = false;
};
template <>
struct HasConditions<Common::Error> {
  static constexpr bool value = false;
};

// One value condition against the set. A pair (open, met) is satisfied while either flag is set;
// the condition is satisfied when all three pairs are.
template <class T>
class DiscreteValueConstraintDefinition final : public ThrowingValueConstraintDefinition<T> {
 public:
  using Arg = typename ValueConstraintDefinition<T>::Arg;
  explicit DiscreteValueConstraintDefinition(const ValueStorage<T>& values) : values_(values) {}

  // Every equality of one condition must hold.
  void DefineEqual(Arg value) override {
    const bool holds = (equal_open_ || equal_met_) && values_.Contains(value);
    equal_open_ = false;
    equal_met_ = holds;
  }
  // One item of a list suffices.
  void DefineValueInItem(Arg value) override {
    in_open_ = false;
    in_met_ = in_met_ || values_.Contains(value);
  }
  void DefineUnconstrained() override {
    unconstrained_open_ = false;
    unconstrained_met_ = true;
  }

  bool Satisfied() const {
    return (equal_open_ || equal_met_) && (in_open_ || in_met_) && (unconstrained_open_ || unconstrained_met_);
  }

 private:
  const ValueStorage<T>& values_;
  bool equal_open_ = true;
  bool equal_met_ = false;
  bool in_open_ = true;
  bool in_met_ = false;
  bool unconstrained_open_ = true;
  bool unconstrained_met_ = false;
};

template <class T, bool = HasConditions<T>::value>
class DiscreteValueMatcher final : public NullConstraintDefinition {
 public:
  using NullConstraintDefinition::Define;
  explicit DiscreteValueMatcher(const ValueStorage<T>& values) : values_(values) {}
  void Define(const ValueConstraint<T>& condition) override {
    DiscreteValueConstraintDefinition<T> definition(values_);
    condition.Accept(definition);
    result = result && definition.Satisfied();
  }
  bool result = true;

 private:
  const ValueStorage<T>& values_;
};

// Blob and Error values have no conditions: every constraint passes.
template <class T>
class DiscreteValueMatcher<T, false> final : public NullConstraintDefinition {
 public:
  explicit DiscreteValueMatcher(const ValueStorage<T>&) {}
  bool result = true;
};

template <class T>
class ValueAdder {
 public:
  explicit ValueAdder(ValueStorage<T>& values) : values_(values) {}
  void operator()(const typename RecordedView<T>::Type& value) { changed = values_.Add(value.Get()); }
  template <class V>
  void operator()(const V&) {}
  bool changed = false;

 private:
  ValueStorage<T>& values_;
};

template <class T>
class ValueRegistryDeserializer {
 public:
  explicit ValueRegistryDeserializer(ValueStorage<T>& values) : values_(values) {}

  void Read(const View::Unit& unit) {
    View::Detail::UnitVisitorAdaptor<ValueRegistryDeserializer> adaptor(this);
    unit.Accept(adaptor);
  }
  void operator()(const typename RecordedView<T>::Type& value) { values_.Add(value.Get()); }
  void operator()(const View::CompositeValue& composite) {
    auto each = MakeProcessor<const View::Property>([this](const View::Property& property) {
      Read(property.GetUnit());
      return false;
    });
    composite.ForEach(each);
  }
  void operator()(const View::ArrayValue& array) {
    auto each = MakeProcessor<const View::Unit>([this](const View::Unit& element) {
      Read(element);
      return false;
    });
    array.ForEach(each);
  }
  template <class V>
  void operator()(const V&) {
    throw Util::MakeTypeMismatchError(kKindIndex<T>, V::kTypeIndex);
  }

 private:
  ValueStorage<T>& values_;
};

}  // namespace

template <class T>
bool DiscreteValueRegistry<T>::Matches(const Constraint& constraint) const {
  DiscreteValueMatcher<T> matcher(values_);
  constraint.Define(matcher);
  return matcher.result;
}

template <class T>
bool DiscreteValueRegistry<T>::AddPattern(const Flat::TuplePredicate&, const View::Unit& unit) {
  ValueAdder<T> adder(values_);
  View::Detail::UnitVisitorAdaptor<ValueAdder<T>> adaptor(&adder);
  unit.Accept(adaptor);
  return adder.changed;
}

template <class T>
std::unique_ptr<Construction::Unit> DiscreteValueRegistry<T>::Save(Construction::UnitFactory& factory) const {
  return values_.Save(factory);
}

template <class T>
void DiscreteValueRegistry<T>::Load(const Flat::TuplePredicate&, const View::Unit& saved) {
  ValueRegistryDeserializer<T>(values_).Read(saved);
}

#define VELRUN_MATCH_INSTANTIATE(name, type) template class DiscreteValueRegistry<type>;
VELRUN_MATCH_RECORDED_KINDS(VELRUN_MATCH_INSTANTIATE)
#undef VELRUN_MATCH_INSTANTIATE

std::unique_ptr<Registry> CreateDiscreteValueRegistry(int type_index) {
  switch (type_index) {
#define VELRUN_MATCH_CREATE(name, type) \
  case Type::k##name:                   \
    return std::make_unique<DiscreteValueRegistry<type>>();
    VELRUN_MATCH_RECORDED_KINDS(VELRUN_MATCH_CREATE)
#undef VELRUN_MATCH_CREATE
    default:
      return nullptr;
  }
}

void LoadStrings(const View::Unit& saved, ValueStorage<Common::WString>& values) {
  ValueRegistryDeserializer<Common::WString>(values).Read(saved);
}

}  // namespace Match
}  // namespace Por
