#include "dml/sql/query_decision.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "por/limits.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/patterns.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

using Por::View::Unit;

bool Named(const char* name, std::initializer_list<const char*> names) {
  for (const char* one : names) {
    if (std::strcmp(name, one) == 0) return true;
  }
  return false;
}

bool IsConstraint(const char* name) {
  return Named(name, {"AnyValue", "Between", "EqualValue", "Greater", "GreaterEqual", "In", "IncludedInArray", "Less",
                      "LessEqual", "Like", "Or", "ValueIn", "ValueIncludedInArray"});
}

bool IsPlainTrait(const char* name) { return Named(name, {"Is", "Source", "PrimaryKey", "ForeignKey"}); }

// SQLite joins at most 64 tables in one select; the values of a pattern take one each, and room is
// left for the variables of sort keys.
constexpr uint32_t kMaxJoinedValues = 48;

class Decision {
 public:
  explicit Decision(bool exact_doubles) : exact_doubles_(exact_doubles) {}

  // A pattern unit found at a property (`nested`) or at the root.
  bool Decides(const Unit& unit, bool nested, uint32_t depth) const {
    if (depth > Por::kMaxUnitNesting) return true;  // the translation refuses it
    const int type = Por::Util::GetValueTypeIndex(unit);
    if (type == Por::Type::kArray) return nested && exact_doubles_ && QueriedArray(unit);
    if (type == Por::Type::kDouble && (!exact_doubles_ || ReachesNaN(unit))) return false;
    // No row holds the bytes of a blob or an error to compare (the first schema keeps them as Nil,
    // the second's index tables not at all).
    if (IsBytes(type)) return false;
    if (type == Por::Type::kNil) {
      // A bare Nil asks only that the property exist; a composite property has no row of its own.
      if (!Por::Util::HasTraits(unit)) return !nested;
      // A Nil with traits matches Nil values only: the first schema's Nil rows also stand for
      // arrays, blobs and errors.
      if (!exact_doubles_) return false;
    }
    if (type == Por::Type::kComposite && nested && !Por::Util::HasProperties(unit)) return false;
    bool decides = true;
    auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
      return !(decides = TraitDecides(trait, type, depth));
    });
    unit.GetTraits().ForEach(each_trait);
    if (!decides || type != Por::Type::kComposite) return decides;
    auto each_property = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      return !(decides = Decides(property.GetUnit(), true, depth + 1));
    });
    Por::Util::EnumerateProperties(unit, each_property);
    return decides;
  }

  bool TraitDecides(const Por::View::Trait& trait, int type, uint32_t depth) const {
    const char* name = trait.GetName().GetText();
    const Unit& operand = trait.GetValue();
    if (std::strcmp(name, "Not") == 0) {
      // A bare Nil names no value: the translation refuses it.
      if (Por::Util::GetValueTypeIndex(operand) == Por::Type::kNil && !Por::Util::HasTraits(operand)) return true;
      return Decides(operand, true, depth + 1);
    }
    if (IsPlainTrait(name)) return ValueDecides(operand);
    if (!IsConstraint(name)) return true;  // refused by the translation
    // "In" compares units, traits included, which no one row holds.
    if (Named(name, {"Or", "IncludedInArray", "In"})) return false;
    if (type == Por::Type::kComposite || type == Por::Type::kArray) return false;
    return OperandDecides(operand, name, depth + 1);
  }

  // The value of "Is", "Source", "PrimaryKey" or "ForeignKey": compared as a value (its own traits
  // play no part), a Nil asking for a Nil trait value, which the first schema's rows cannot tell
  // from an array, a blob or an error.
  bool ValueDecides(const Unit& operand) const {
    const int type = Por::Util::GetValueTypeIndex(operand);
    if (IsStructured(operand) || IsBytes(type)) return false;
    if (type == Por::Type::kDouble || type == Por::Type::kNil) return exact_doubles_;
    return true;
  }

  // A constraint's operand: a scalar, the array of "In" and "ValueIn", the range of "Between".
  bool OperandDecides(const Unit& operand, const char* name, uint32_t depth) const {
    if (depth > Por::kMaxUnitNesting) return true;
    const int type = Por::Util::GetValueTypeIndex(operand);
    if (type == Por::Type::kDouble) return exact_doubles_;
    // A Nil to compare with ("AnyValue" compares nothing): no row holds a Nil's value.
    if (IsBytes(type) || (type == Por::Type::kNil && std::strcmp(name, "AnyValue") != 0)) return false;
    if (type == Por::Type::kArray || type == Por::Type::kComposite) {
      bool decides = true;
      auto each = Por::MakeProcessor<const Unit>([&](const Unit& element) {
        return !(decides = !IsStructured(element) && OperandDecides(element, name, depth + 1));
      });
      if (type == Por::Type::kArray && Named(name, {"In", "ValueIn"})) {
        Por::Util::WithArray(operand, [&](const Por::View::ArrayValue& array) { array.ForEach(each); });
        return decides;
      }
      if (type == Por::Type::kComposite && std::strcmp(name, "Between") == 0) {
        auto each_property = Por::MakeProcessor<const Por::View::Property>(
            [&](const Por::View::Property& property) { return each.Process(property.GetUnit()); });
        Por::Util::EnumerateProperties(operand, each_property);
        return decides;
      }
      return false;
    }
    return true;
  }

  // The tuple variables the translation joins for a unit: one for each unit that is not a
  // composite, and those of the values of its plain traits ("Not" selects on its own).
  uint32_t Cost(const Unit& unit, uint32_t depth) const {
    if (depth > Por::kMaxUnitNesting) return 0;
    const bool composite = Por::Util::GetValueTypeIndex(unit) == Por::Type::kComposite;
    uint32_t cost = composite ? 0 : 1;
    auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
      if (IsPlainTrait(trait.GetName().GetText())) cost += Cost(trait.GetValue(), depth + 1);
      return cost > kMaxJoinedValues;
    });
    unit.GetTraits().ForEach(each_trait);
    if (!composite) return cost;
    auto each_property = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      cost += Cost(property.GetUnit(), depth + 1);
      return cost > kMaxJoinedValues;
    });
    Por::Util::EnumerateProperties(unit, each_property);
    return cost;
  }

  // Whether the translation finds a value to select by: a unit that is not a composite, or one
  // inside a property or a plain trait. "Not" selects only among what the rest selects, so a
  // pattern of nothing else makes no query.
  static bool NamesValue(const Unit& unit, uint32_t depth) {
    if (depth > Por::kMaxUnitNesting) return true;  // the translation refuses it
    if (Por::Util::GetValueTypeIndex(unit) != Por::Type::kComposite) return true;
    bool names = false;
    auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
      return names = IsPlainTrait(trait.GetName().GetText()) && NamesValue(trait.GetValue(), depth + 1);
    });
    unit.GetTraits().ForEach(each_trait);
    if (names) return true;
    auto each_property = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      return names = NamesValue(property.GetUnit(), depth + 1);
    });
    Por::Util::EnumerateProperties(unit, each_property);
    return names;
  }

  // The second schema's query decides an array property asked only to hold values that its index
  // rows keep (an element row of a Searchable array) or a stream holds (an array kept whole).
  static bool QueriedArray(const Unit& unit) {
    bool queried = Por::Util::HasTraits(unit);
    auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
      const int operand = Por::Util::GetValueTypeIndex(trait.GetValue());
      queried = std::strcmp(trait.GetName().GetText(), "ValueIncludedInArray") == 0 &&
                ((operand >= Por::Type::kBoolean && operand <= Por::Type::kDouble) || operand == Por::Type::kGuid ||
                 operand == Por::Type::kString);
      return !queried;
    });
    unit.GetTraits().ForEach(each_trait);
    return queried;
  }

  // Whether an order constraint of a Double unit reaches a NaN: the order puts NaN after every
  // number, where the index rows keep none (a NaN equals nothing, so equalities never reach one).
  static bool ReachesNaN(const Unit& unit) {
    bool reaches = false;
    auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
      const char* name = trait.GetName().GetText();
      if (Named(name, {"Greater", "GreaterEqual"})) {
        reaches = true;
      } else if (std::strcmp(name, "LessEqual") == 0) {
        reaches = IsNaN(trait.GetValue());
      } else if (std::strcmp(name, "Between") == 0) {
        const Por::View::Property* to = Por::Util::FindProperty(trait.GetValue(), Por::NameRef("To"));
        reaches = to == nullptr || IsNaN(to->GetUnit());
      }
      return reaches;
    });
    unit.GetTraits().ForEach(each_trait);
    return reaches;
  }

  static bool IsNaN(const Unit& unit) {
    double value = 0;
    if (Por::Util::GetValueTypeIndex(unit) == Por::Type::kDouble) Por::Util::GetUnitValue(unit, value);
    return std::isnan(value);
  }

  static bool IsStructured(const Unit& unit) {
    const int type = Por::Util::GetValueTypeIndex(unit);
    return type == Por::Type::kArray || type == Por::Type::kComposite;
  }

  static bool IsBytes(int type) { return type == Por::Type::kBlob || type == Por::Type::kError; }

  // The relaxed form of a unit at a property, joining no more than `budget` values (what it joins
  // is taken off); null when the property is to be left out.
  std::unique_ptr<Por::Construction::Unit> Relax(const Unit& unit, bool nested, uint32_t depth, uint32_t& budget,
                                                 Por::Construction::UnitFactory& factory) const {
    if (Decides(unit, nested, depth)) {
      const uint32_t cost = Cost(unit, depth);
      if (cost <= budget) {
        budget -= cost;
        return Por::Util::CopyUnit(unit, factory);
      }
    }
    const int type = Por::Util::GetValueTypeIndex(unit);
    if ((type == Por::Type::kArray || IsBytes(type)) && nested && budget > 0) {
      // Every array, blob and error has rows at its own predicate (an array's elements, or the
      // value whole; the first schema's row is a Nil): the query keeps that the property exists.
      --budget;
      return factory.CreateNil();
    }
    if (type != Por::Type::kComposite) return RelaxScalar(unit, depth, budget, factory);
    std::unique_ptr<Por::Construction::Unit> relaxed = factory.CreateComposite();
    // Traits first: a type ("Is") selects best.
    auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
      const char* name = trait.GetName().GetText();
      const uint32_t cost = IsPlainTrait(name) ? Cost(trait.GetValue(), depth + 1) : 0;
      if (TraitDecides(trait, Por::Type::kComposite, depth) && cost <= budget) {
        budget -= cost;
        Por::Util::AddTraitCopy(*relaxed, trait.GetName(), trait.GetValue(), factory);
      } else if (std::strcmp(name, "EqualValue") == 0) {
        AddLeafEqualities(trait.GetValue(), *relaxed, depth + 1, budget, factory);
      }
      return false;
    });
    unit.GetTraits().ForEach(each_trait);
    auto each_property = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      // An equality of an "EqualValue" leaf may stand there already: either one selects a superset.
      if (Por::Util::FindProperty(*relaxed, property.GetName()) != nullptr) return false;
      std::unique_ptr<Por::Construction::Unit> child = Relax(property.GetUnit(), true, depth + 1, budget, factory);
      if (child != nullptr) Por::Util::AddProperty(*relaxed, property.GetName(), std::move(child), factory);
      return false;
    });
    Por::Util::EnumerateProperties(unit, each_property);
    if (nested && !Por::Util::HasProperties(*relaxed) && !Por::Util::HasTraits(*relaxed)) return nullptr;
    return relaxed;
  }

  // A scalar unit some of whose traits the rows cannot decide (a key's Nil "PrimaryKey" on the first
  // schema): the unit with those traits left out, so that the query still selects by its value (a
  // key's) or by its type. Null when the value itself is beyond the rows.
  std::unique_ptr<Por::Construction::Unit> RelaxScalar(const Unit& unit, uint32_t depth, uint32_t& budget,
                                                       Por::Construction::UnitFactory& factory) const {
    const int type = Por::Util::GetValueTypeIndex(unit);
    if (type == Por::Type::kNil || IsBytes(type) || type == Por::Type::kDouble || budget == 0) return nullptr;
    std::unique_ptr<Por::Construction::Unit> relaxed = Por::Util::CopyUnitValue(unit, factory);
    uint32_t cost = 1;
    auto each_trait = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
      const uint32_t more = IsPlainTrait(trait.GetName().GetText()) ? Cost(trait.GetValue(), depth + 1) : 0;
      if (TraitDecides(trait, type, depth) && cost + more <= budget) {
        cost += more;
        Por::Util::AddTraitCopy(*relaxed, trait.GetName(), trait.GetValue(), factory);
      } else if (std::strcmp(trait.GetName().GetText(), "In") == 0 &&
                 OperandDecides(trait.GetValue(), "ValueIn", depth + 1)) {
        // A unit equal to an element has its value.
        Por::Util::AddTraitCopy(*relaxed, "ValueIn", trait.GetValue(), factory);
      }
      return false;
    });
    unit.GetTraits().ForEach(each_trait);
    // A unit with traits compares its value only as a key; with its traits gone, or left a key,
    // it would ask for its value: "AnyValue" keeps it a test of the type.
    if (!Por::Util::IsKeyPattern(unit) && (!Por::Util::HasTraits(*relaxed) || Por::Util::IsKeyPattern(*relaxed))) {
      Por::Util::AddFlagTrait(*relaxed, "AnyValue", factory);
    }
    budget -= cost;
    return relaxed;
  }

  // Each scalar leaf of `value` the rows can compare becomes an equality at its path in `into`
  // (traits of the value are not compared: "EqualValue" compares values).
  void AddLeafEqualities(const Unit& value, Por::Construction::Unit& into, uint32_t depth, uint32_t& budget,
                         Por::Construction::UnitFactory& factory) const {
    if (depth > Por::kMaxUnitNesting) return;
    auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
      if (budget == 0) return true;
      if (Por::Util::FindProperty(into, property.GetName()) != nullptr) return false;
      const Unit& leaf = property.GetUnit();
      const int type = Por::Util::GetValueTypeIndex(leaf);
      if (type == Por::Type::kComposite) {
        std::unique_ptr<Por::Construction::Unit> inner = factory.CreateComposite();
        AddLeafEqualities(leaf, *inner, depth + 1, budget, factory);
        if (Por::Util::HasProperties(*inner)) Por::Util::AddProperty(into, property.GetName(), std::move(inner), factory);
      } else if (type != Por::Type::kNil && type != Por::Type::kArray && type != Por::Type::kBlob &&
                 type != Por::Type::kError && (type != Por::Type::kDouble || exact_doubles_)) {
        Por::Util::AddProperty(into, property.GetName(), Por::Util::CopyUnitValue(leaf, factory), factory);
        --budget;
      }
      return false;
    });
    if (Por::Util::GetValueTypeIndex(value) == Por::Type::kComposite) Por::Util::EnumerateProperties(value, each);
  }

 private:
  const bool exact_doubles_;
};

}  // namespace

bool QueryDecides(const Por::View::Unit& pattern, bool exact_doubles) {
  const Decision decision(exact_doubles);
  return decision.Decides(pattern, false, 1) && decision.Cost(pattern, 1) <= kMaxJoinedValues &&
         Decision::NamesValue(pattern, 1);
}

std::unique_ptr<Por::Construction::Unit> RelaxForQuery(const Por::View::Unit& pattern, bool exact_doubles,
                                                       Por::Construction::UnitFactory& factory) {
  uint32_t budget = kMaxJoinedValues;
  std::unique_ptr<Por::Construction::Unit> relaxed = Decision(exact_doubles).Relax(pattern, false, 1, budget, factory);
  if (relaxed == nullptr || Por::Util::GetValueTypeIndex(*relaxed) != Por::Type::kComposite ||
      !Decision::NamesValue(*relaxed, 1)) {
    return factory.CreateComposite();
  }
  return relaxed;
}

}  // namespace Dml
