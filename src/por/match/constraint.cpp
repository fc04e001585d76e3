#include "por/match/constraint.h"

#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "por/module_error.h"
#include "por/util/traits.h"
#include "por/visitors.h"

namespace Por {
namespace Match {

namespace {
constexpr uint32_t kFileTag = Common::FileTag("por/match/constraint.cpp");

// The comparison each one-value condition issues.
struct ApplyEqual {
  template <class D, class V>
  static void Apply(D& definition, const V& value) {
    definition.DefineEqual(value);
  }
};
struct ApplyGreater {
  template <class D, class V>
  static void Apply(D& definition, const V& value) {
    definition.DefineGreater(value);
  }
};
struct ApplyGreaterOrEqual {
  template <class D, class V>
  static void Apply(D& definition, const V& value) {
    definition.DefineGreaterOrEqual(value);
  }
};
struct ApplyLess {
  template <class D, class V>
  static void Apply(D& definition, const V& value) {
    definition.DefineLess(value);
  }
};
struct ApplyLessOrEqual {
  template <class D, class V>
  static void Apply(D& definition, const V& value) {
    definition.DefineLessOrEqual(value);
  }
};

// The value held by a condition: a reference into the pattern for String and Guid, else a copy.
template <class T>
struct Held {
  using Type = T;
};
template <>
struct Held<Common::WString> {
  using Type = const Common::WString&;
};
template <>
struct Held<Common::Guid> {
  using Type = const Common::Guid&;
};

// A condition comparing with one value.
template <class Marker, class T>
class OneValueConstraint final : public Constraint, public ValueConstraint<T> {
 public:
  explicit OneValueConstraint(typename Held<T>::Type value) : value_(value) {}
  void Define(ConstraintDefinition& definition) const override {
    definition.Define(static_cast<const ValueConstraint<T>&>(*this));
  }
  void Accept(ValueConstraintDefinition<T>& definition) const override { Marker::Apply(definition, value_); }

 private:
  typename Held<T>::Type value_;
};

// Defines one condition of the marker's comparison from a value; unsupported kinds are skipped.
template <class Marker>
class OneValueDefinition {
 public:
  explicit OneValueDefinition(ConstraintDefinition& definition) : definition_(definition) {}
  template <class T>
  void operator()(const View::ScalarValue<T>& value) {
    OneValueConstraint<Marker, T>(value.Get()).Define(definition_);
  }
  void operator()(const View::ComplexValue<Common::WString>& value) {
    OneValueConstraint<Marker, Common::WString>(value.Get()).Define(definition_);
  }
  void operator()(const View::ComplexValue<Common::Guid>& value) {
    OneValueConstraint<Marker, Common::Guid>(value.Get()).Define(definition_);
  }
  template <class V>
  void operator()(const V&) {}

 private:
  ConstraintDefinition& definition_;
};

template <class Op>
void VisitValue(const View::Unit& unit, Op& op) {
  View::Detail::UnitVisitorAdaptor<Op> adaptor(&op);
  unit.Accept(adaptor);
}

template <class Marker>
void DefineOneValueTraits(const View::Unit& pattern, const NameRef& trait, ConstraintDefinition& definition) {
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& t) {
    OneValueDefinition<Marker> op(definition);
    VisitValue(t.GetValue(), op);
    return false;
  });
  pattern.GetTraits().ForEachNamed(trait, each);
}

// The value view of kind T.
template <class T>
struct ValueView {
  using Type = View::ScalarValue<T>;
};
template <>
struct ValueView<Common::WString> {
  using Type = View::ComplexValue<Common::WString>;
};
template <>
struct ValueView<Common::Guid> {
  using Type = View::ComplexValue<Common::Guid>;
};

// One "ValueIn" element of kind T; another kind is a type mismatch.
template <class T>
class ValueInItem {
 public:
  explicit ValueInItem(ValueConstraintDefinition<T>& definition) : definition_(definition) {}
  void operator()(const typename ValueView<T>::Type& value) { definition_.DefineValueInItem(value.Get()); }
  template <class V>
  void operator()(const V&) {
    throw Util::MakeTypeMismatchError(ValueView<T>::Type::kTypeIndex, V::kTypeIndex);
  }

 private:
  ValueConstraintDefinition<T>& definition_;
};

// The "ValueIn" condition of kind T over the pattern's array.
template <class T>
class ValueInSequenceStart final : public ValueConstraint<T> {
 public:
  explicit ValueInSequenceStart(const View::ArrayValue& array) : array_(array) {}
  void Accept(ValueConstraintDefinition<T>& definition) const override {
    auto each = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
      ValueInItem<T> item(definition);
      VisitValue(element, item);
      return false;
    });
    array_.ForEach(each);
  }

 private:
  const View::ArrayValue& array_;
};

// The kind of the first element decides the kind of the whole list.
class ValueInFirstItem {
 public:
  ValueInFirstItem(ConstraintDefinition& definition, const View::ArrayValue& array)
      : definition_(definition), array_(array) {}
  template <class T>
  void operator()(const View::ScalarValue<T>&) {
    definition_.Define(ValueInSequenceStart<T>(array_));
  }
  void operator()(const View::ComplexValue<Common::WString>&) {
    definition_.Define(ValueInSequenceStart<Common::WString>(array_));
  }
  void operator()(const View::ComplexValue<Common::Guid>&) {
    definition_.Define(ValueInSequenceStart<Common::Guid>(array_));
  }
  template <class V>
  void operator()(const V&) {}

 private:
  ConstraintDefinition& definition_;
  const View::ArrayValue& array_;
};

class ValueInDefinition final : public View::ArrayVisitor {
 public:
  explicit ValueInDefinition(ConstraintDefinition& definition) : definition_(definition) {}
  void VisitArray(const View::ArrayValue& array) override {
    auto first = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
      ValueInFirstItem op(definition_, array);
      VisitValue(element, op);
      return true;
    });
    array.ForEach(first);
  }

 private:
  ConstraintDefinition& definition_;
};

class NodeIsDescription final : public View::TypeMismatchThrowingVisitor {
 public:
  explicit NodeIsDescription(ConstraintDefinition& definition)
      : View::TypeMismatchThrowingVisitor(Type::kString), definition_(definition) {}
  void VisitString(const View::ComplexValue<Common::WString>& value) override { definition_.DefineIs(value.Get()); }

 private:
  ConstraintDefinition& definition_;
};

const NameRef kIs("Is");
const NameRef kEqualValue("EqualValue");
const NameRef kGreater("Greater");
const NameRef kGreaterEqual("GreaterEqual");
const NameRef kLess("Less");
const NameRef kLessEqual("LessEqual");
const NameRef kValueIn("ValueIn");

}  // namespace

void RaiseUnimplementedDefinition(const char* operation) {
  ThrowModuleError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorUnimplementedConstraint,
                   Common::WidenBytes(operation));
}

void PlainIsConstraint::Define(ConstraintDefinition& definition) const {
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    NodeIsDescription visitor(definition);
    trait.GetValue().Accept(visitor);
    return false;
  });
  pattern_.GetTraits().ForEachNamed(kIs, each);
}

void PlainPropertyConstraint::Define(ConstraintDefinition& definition) const {
  class Properties final : public View::NullVisitor {
   public:
    explicit Properties(ConstraintDefinition& definition) : definition_(definition) {}
    void VisitComposite(const View::CompositeValue& composite) override {
      auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
        PlainConstraint nested(property.GetUnit());
        definition_.DefineProperty(property.GetName(), nested);
        return false;
      });
      composite.ForEach(each);
    }

   private:
    ConstraintDefinition& definition_;
  } properties(definition);
  pattern_.Accept(properties);
}

void PlainSimpleValueEqualConstraint::Define(ConstraintDefinition& definition) const {
  if (Util::HasTraits(pattern_)) return;
  OneValueDefinition<ApplyEqual> op(definition);
  VisitValue(pattern_, op);
}

void PlainValueEqualConstraint::Define(ConstraintDefinition& definition) const {
  DefineOneValueTraits<ApplyEqual>(pattern_, kEqualValue, definition);
}

void PlainValueGreaterConstraint::Define(ConstraintDefinition& definition) const {
  DefineOneValueTraits<ApplyGreater>(pattern_, kGreater, definition);
}

void PlainValueGreaterOrEqualConstraint::Define(ConstraintDefinition& definition) const {
  DefineOneValueTraits<ApplyGreaterOrEqual>(pattern_, kGreaterEqual, definition);
}

void PlainValueLessConstraint::Define(ConstraintDefinition& definition) const {
  DefineOneValueTraits<ApplyLess>(pattern_, kLess, definition);
}

void PlainValueLessOrEqualConstraint::Define(ConstraintDefinition& definition) const {
  DefineOneValueTraits<ApplyLessOrEqual>(pattern_, kLessEqual, definition);
}

void PlainValueInConstraint::Define(ConstraintDefinition& definition) const {
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    ValueInDefinition visitor(definition);
    trait.GetValue().Accept(visitor);
    return false;
  });
  pattern_.GetTraits().ForEachNamed(kValueIn, each);
}

void PlainConstraint::Define(ConstraintDefinition& definition) const {
  PlainIsConstraint(pattern_).Define(definition);
  PlainPropertyConstraint(pattern_).Define(definition);
  PlainSimpleValueEqualConstraint(pattern_).Define(definition);
  PlainValueEqualConstraint(pattern_).Define(definition);
  PlainValueGreaterConstraint(pattern_).Define(definition);
  PlainValueGreaterOrEqualConstraint(pattern_).Define(definition);
  PlainValueLessConstraint(pattern_).Define(definition);
  PlainValueLessOrEqualConstraint(pattern_).Define(definition);
  PlainValueInConstraint(pattern_).Define(definition);
}

}  // namespace Match
}  // namespace Por
