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
#include "por/util/unit_locator.h"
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
  return CompareUnits(unit, from) != -1 && CompareUnits(unit, to) != 1;
}

bool EqualValue(const View::Unit& unit, const View::Unit& operand) { return ValuesEqual(unit, operand); }
bool Greater(const View::Unit& unit, const View::Unit& operand) {
  return HaveSameValueType(unit, operand) && CompareUnits(unit, operand) == 1;
}
bool GreaterEqual(const View::Unit& unit, const View::Unit& operand) {
  return HaveSameValueType(unit, operand) && CompareUnits(unit, operand) != -1;
}
bool Less(const View::Unit& unit, const View::Unit& operand) {
  return HaveSameValueType(unit, operand) && CompareUnits(unit, operand) == -1;
}
bool LessEqual(const View::Unit& unit, const View::Unit& operand) {
  return HaveSameValueType(unit, operand) && CompareUnits(unit, operand) != 1;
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

const Common::WString* FindString(const View::Unit& unit) {
  struct : View::NullVisitor {
    const Common::WString* text = nullptr;
    void VisitString(const View::ComplexValue<Common::WString>& value) override { text = &value.Get(); }
  } reader;
  unit.Accept(reader);
  return reader.text;
}

bool Like(const View::Unit& unit, const View::Unit& operand) {
  const Common::WString* pattern = FindString(operand);
  if (pattern == nullptr) ThrowModuleError(VELRUN_TAG(2), ErrorCode::kPattern, Common::Msg::PorStructureMismatch);
  const Common::WString* text = FindString(unit);
  return text != nullptr && Common::WildcardMatch(*text, *pattern, u'%', u'_');
}

bool Not(const View::Unit& unit, const View::Unit& operand) { return !MatchesPattern(unit, operand); }

bool Or(const View::Unit& unit, const View::Unit& operand) {
  const View::ArrayValue* alternatives = FindArrayValue(operand);
  if (alternatives == nullptr || alternatives->IsEmpty()) return true;
  bool matched = false;
  auto each = MakeProcessor<const View::Unit>([&](const View::Unit& pattern) {
    return matched = MatchesPattern(unit, pattern);
  });
  alternatives->ForEach(each);
  return matched;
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

Predicate FindConstraint(const NameRef& name) {
  auto it = std::lower_bound(std::begin(kConstraints), std::end(kConstraints), name.GetText(),
                             [](const Constraint& c, const char* n) { return std::strcmp(c.name, n) < 0; });
  if (it == std::end(kConstraints) || std::strcmp(it->name, name.GetText()) != 0) {
    ThrowModuleError(VELRUN_TAG(3), ErrorCode::kPattern, Common::Msg::PorTraitNotRegistered, name.ToWString());
  }
  return it->predicate;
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

}  // namespace

bool MatchesPattern(const View::Unit& unit, const View::Unit& pattern) {
  int type = GetValueTypeIndex(pattern);
  if (type == Type::kNil && !HasTraits(pattern)) return true;
  if (type != GetValueTypeIndex(unit)) return false;
  bool has_traits = false;
  if (!TraitsHold(unit, pattern, has_traits)) return false;
  if (type != Type::kComposite) return has_traits || ValuesEqual(unit, pattern);
  return PropertiesMatch(GetCompositeValue(unit), GetCompositeValue(pattern));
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
