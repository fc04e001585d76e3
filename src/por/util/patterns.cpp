#include "por/util/patterns.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/wildcard_match.h"
#include "por/module_error.h"
#include "por/util/arrays.h"
#include "por/util/copy_unit.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_accumulator.h"
#include "por/util/unit_locator.h"
#include "por/util/unit_walker.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/patterns.cpp");

using Predicate = bool (*)(const View::Unit& unit, const View::Unit& operand);

bool AnyValue(const View::Unit&, const View::Unit&) { return true; }

bool Between(const View::Unit& unit, const View::Unit& operand) {
  View::UnitLocator range(operand);
  const View::Unit& to = range.Child("To").Get();
  const View::Unit& from = range.Child("From").Get();
  if (!HaveSameValueType(from, to)) {
    ThrowModuleError(VELRUN_TAG(1), ErrorCode::kPattern, Common::Msg::PorRangeCheckFailed);
  }
  if (!HaveSameValueType(unit, to)) return false;
  return CompareValuesForRange(unit, from) != -1 && CompareValuesForRange(unit, to) != 1;
}

bool EqualValue(const View::Unit& unit, const View::Unit& operand) { return ValuesEqual(unit, operand); }
bool Greater(const View::Unit& unit, const View::Unit& operand) {
  return HaveSameValueType(unit, operand) && CompareValuesForRange(unit, operand) == 1;
}
bool GreaterEqual(const View::Unit& unit, const View::Unit& operand) {
  return HaveSameValueType(unit, operand) && CompareValuesForRange(unit, operand) != -1;
}
bool Less(const View::Unit& unit, const View::Unit& operand) {
  return HaveSameValueType(unit, operand) && CompareValuesForRange(unit, operand) == -1;
}
bool LessEqual(const View::Unit& unit, const View::Unit& operand) {
  return HaveSameValueType(unit, operand) && CompareValuesForRange(unit, operand) != 1;
}
bool IncludedInArray(const View::Unit& unit, const View::Unit& operand) { return ArrayContainsUnit(unit, operand); }
bool ValueIncludedInArray(const View::Unit& unit, const View::Unit& operand) {
  return ArrayContainsValue(unit, operand);
}
bool In(const View::Unit& unit, const View::Unit& operand) { return ArrayContainsUnit(operand, unit); }
bool ValueIn(const View::Unit& unit, const View::Unit& operand) { return ArrayContainsValue(operand, unit); }

bool Is(const View::Unit& unit, const View::Unit& operand) { return HasTraitWithValue(unit, "Is", operand); }
bool Source(const View::Unit& unit, const View::Unit& operand) { return HasTraitWithValue(unit, "Source", operand); }
bool PrimaryKey(const View::Unit& unit, const View::Unit& operand) {
  return HasTraitWithValue(unit, "PrimaryKey", operand);
}
bool ForeignKey(const View::Unit& unit, const View::Unit& operand) {
  return HasTraitWithValue(unit, "ForeignKey", operand);
}

// f(text) when the unit is a String; answers whether it was.
template <class F>
bool WithString(const View::Unit& unit, F f) {
  struct Reader final : View::NullVisitor {
    explicit Reader(F& f) : f(f) {}
    void VisitString(const View::ComplexValue<Common::WString>& value) override {
      visited = true;
      f(value.Get());
    }
    F& f;
    bool visited = false;
  } reader(f);
  unit.Accept(reader);
  return reader.visited;
}

bool Like(const View::Unit& unit, const View::Unit& operand) {
  bool matches = false;
  bool is_string = WithString(operand, [&](const Common::WString& pattern) {
    WithString(unit, [&](const Common::WString& text) { matches = Common::WildcardMatch(text, pattern, u'%', u'_'); });
  });
  if (!is_string) ThrowModuleError(VELRUN_TAG(2), ErrorCode::kPattern, Common::Msg::PorStructureMismatch);
  return matches;
}

bool Not(const View::Unit& unit, const View::Unit& operand) { return !MatchesPattern(unit, operand); }

bool Or(const View::Unit& unit, const View::Unit& operand) {
  bool any = false;
  bool matched = false;
  WithArray(operand, [&](const View::ArrayValue& alternatives) {
    auto each = MakeProcessor<const View::Unit>([&](const View::Unit& pattern) {
      any = true;
      return matched = MatchesPattern(unit, pattern);
    });
    alternatives.ForEach(each);
  });
  return !any || matched;
}

struct Constraint {
  const char* name;
  Predicate predicate;
};

// Sorted by name (strcmp), so a constant table needs no initialisation at run time.
constexpr Constraint kConstraints[] = {
    {"AnyValue", &AnyValue},
    {"Between", &Between},
    {"EqualValue", &EqualValue},
    {"ForeignKey", &ForeignKey},
    {"Greater", &Greater},
    {"GreaterEqual", &GreaterEqual},
    {"In", &In},
    {"IncludedInArray", &IncludedInArray},
    {"Is", &Is},
    {"Less", &Less},
    {"LessEqual", &LessEqual},
    {"Like", &Like},
    {"Not", &Not},
    {"Or", &Or},
    {"PrimaryKey", &PrimaryKey},
    {"Source", &Source},
    {"ValueIn", &ValueIn},
    {"ValueIncludedInArray", &ValueIncludedInArray},
};

Predicate LookUpConstraint(const char* name) {
  auto it = std::lower_bound(std::begin(kConstraints), std::end(kConstraints), name,
                             [](const Constraint& c, const char* n) { return std::strcmp(c.name, n) < 0; });
  return it == std::end(kConstraints) || std::strcmp(it->name, name) != 0 ? nullptr : it->predicate;
}

Predicate FindConstraint(const NameRef& name) {
  Predicate predicate = LookUpConstraint(name.GetText());
  if (predicate == nullptr) {
    ThrowModuleError(VELRUN_TAG(3), ErrorCode::kPattern, Common::Msg::PorTraitNotRegistered, name.ToWString());
  }
  return predicate;
}

bool TraitsHold(const View::Unit& unit, const View::Unit& pattern, bool& has_traits) {
  bool holds = true;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    has_traits = true;
    holds = FindConstraint(trait.GetName())(unit, trait.GetValue());
    return !holds;
  });
  pattern.GetTraits().ForEach(each);
  return holds;
}

bool PropertiesMatch(const View::CompositeValue& unit, const View::CompositeValue& pattern) {
  bool matches = true;
  auto each = MakeProcessor<const View::Property>([&](const View::Property& wanted) {
    auto check = MakeProcessor<const View::Property>([&](const View::Property& found) {
      matches = MatchesPattern(found.GetUnit(), wanted.GetUnit());
      return true;
    });
    if (!unit.Find(wanted.GetName(), check)) matches = false;
    return !matches;
  });
  pattern.ForEach(each);
  return matches;
}

// A walk filter that swaps every trait of one name for a trait of another name holding a copy of
// the replacement; the old trait's value is skipped, nested units counted by depth.
class TraitReplacer final : public UnitWalkerDelegate {
 public:
  TraitReplacer(UnitWalker& target, const NameRef& old_name, const NameRef& new_name, const View::Unit& replacement)
      : UnitWalkerDelegate(target), target_(target), old_name_(old_name), new_name_(new_name), replacement_(replacement) {}

  void BeginUnit() override {
    if (skipping_) ++depth_;
    UnitWalkerDelegate::BeginUnit();
  }
  void EndUnit() override {
    if (skipping_) {
      if (--depth_ == 0) {
        skipping_ = false;
        SetDelegateTarget(target_);
      }
      return;
    }
    UnitWalkerDelegate::EndUnit();
  }
  void OnTrait(const NameRef& name) override {
    if (skipping_ || name != old_name_) {
      UnitWalkerDelegate::OnTrait(name);
      return;
    }
    target_.OnTrait(new_name_);
    WalkValueFirstGuide guide;
    Walk(replacement_, guide, target_);
    skipping_ = true;  // the old value, from its BeginUnit to its EndUnit, goes nowhere
    depth_ = 0;
    SetDelegateTarget(null_);
  }

 private:
  UnitWalker& target_;
  NullUnitWalker null_;
  const NameRef& old_name_;
  const NameRef& new_name_;
  const View::Unit& replacement_;
  bool skipping_ = false;
  uint32_t depth_ = 0;
};

}  // namespace

bool IsPatternTrait(const char* name) { return LookUpConstraint(name) != nullptr; }

bool IsKeyPattern(const View::Unit& pattern) {
  int type = GetValueTypeIndex(pattern);
  if (type == Type::kNil || type == Type::kArray || type == Type::kComposite) return false;
  bool key = false;
  bool other = false;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    const char* name = trait.GetName().GetText();
    if (std::strcmp(name, "PrimaryKey") == 0 || std::strcmp(name, "ForeignKey") == 0) {
      key = true;
    } else if (std::strcmp(name, "Is") != 0 && std::strcmp(name, "Source") != 0) {
      other = true;
    }
    return other;
  });
  pattern.GetTraits().ForEach(each);
  return key && !other;
}

bool MatchesPattern(const View::Unit& unit, const View::Unit& pattern) {
  int type = GetValueTypeIndex(pattern);
  if (type == Type::kNil && !HasTraits(pattern)) return true;
  if (type != GetValueTypeIndex(unit)) return false;
  bool has_traits = false;
  if (!TraitsHold(unit, pattern, has_traits)) return false;
  if (type != Type::kComposite) return (has_traits && !IsKeyPattern(pattern)) || ValuesEqual(unit, pattern);
  bool matches = false;
  WithComposite(pattern, [&](const View::CompositeValue& wanted) {
    WithComposite(unit, [&](const View::CompositeValue& actual) { matches = PropertiesMatch(actual, wanted); });
  });
  return matches;
}

std::unique_ptr<Construction::Unit> CopyWithTraitReplaced(const View::Unit& unit, const NameRef& old_name,
                                                          const NameRef& new_name, const View::Unit& replacement,
                                                          Construction::UnitFactory& factory) {
  UnitAccumulator accumulator(factory);
  UnitBuildingWalker building(accumulator);
  TraitReplacer replacer(building, old_name, new_name, replacement);
  WalkValueFirstGuide guide;
  Walk(unit, guide, replacer);
  return accumulator.Release();
}

std::unique_ptr<Construction::Unit> CopyWithoutTrait(const View::Unit& unit, const NameRef& name,
                                                     const View::Unit& value, Construction::UnitFactory& factory) {
  std::unique_ptr<Construction::Unit> copy = CopyUnitValue(unit, factory);
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    if (trait.GetName() != name || !UnitsEqual(trait.GetValue(), value)) {
      AddTraitCopy(*copy, trait.GetName(), trait.GetValue(), factory);
    }
    return false;
  });
  unit.GetTraits().ForEach(each);
  return copy;
}

}  // namespace Util
}  // namespace Por
