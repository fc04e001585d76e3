#include "dml/client/options/key_lookups.h"

#include <cstring>
#include <utility>

#include "dml/object_key.h"
#include "por/limits.h"
#include "por/util/patterns.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/arrays.h"
#include "por/util/traits.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

using Por::View::Unit;

// The pattern units at one depth, with their paths.
using Level = std::vector<std::pair<Common::WString, const Unit*>>;

// Calls add(operand, element) for each "EqualValue" (element false) and array inclusion (true)
// among the unit's traits.
template <class Add>
void ForEachEqualityTrait(const Unit& unit, Add add) {
  auto each = Por::MakeProcessor<const Por::View::Trait>([&add](const Por::View::Trait& trait) {
    const char* name = trait.GetName().GetText();
    if (std::strcmp(name, "EqualValue") == 0) {
      add(trait.GetValue(), false);
    } else if (std::strcmp(name, "IncludedInArray") == 0 || std::strcmp(name, "ValueIncludedInArray") == 0) {
      add(trait.GetValue(), true);
    }
    return false;
  });
  unit.GetTraits().ForEach(each);
}

void AddKeyLookups(const Common::WString& path, const Unit& unit, std::vector<KeyLookup>& lookups) {
  if (Por::Util::IsKeyPattern(unit)) lookups.push_back({path, &unit});
  ForEachEqualityTrait(unit, [&path, &lookups](const Unit& operand, bool element) {
    if (HasKeyTrait(operand)) lookups.push_back({path, &operand, element});
  });
}

bool IsPlainValue(const Unit& unit) {
  const int type = Por::Util::GetValueTypeIndex(unit);
  return type != Por::Type::kNil && type != Por::Type::kArray && type != Por::Type::kComposite &&
         !Por::Util::HasTraits(unit);
}

void AddValueLookup(const Common::WString& path, const Unit& unit, std::vector<KeyLookup>& lookups) {
  if (IsPlainValue(unit)) lookups.push_back({path, &unit});
  ForEachEqualityTrait(unit, [&path, &lookups](const Unit& operand, bool element) {
    if (IsPlainValue(operand)) lookups.push_back({path, &operand, element});
  });
}

// The value of the unit's first trait of that name; null when it has none.
const Unit* FirstTraitValue(const Unit& unit, const char* name) {
  const Unit* value = nullptr;
  auto each = Por::MakeProcessor<const Por::View::Trait>([&](const Por::View::Trait& trait) {
    if (std::strcmp(trait.GetName().GetText(), name) == 0) value = &trait.GetValue();
    return value != nullptr;
  });
  unit.GetTraits().ForEach(each);
  return value;
}

// Calls visit(path, unit) for each unit of the pattern reached through composites only, level by
// level, until it answers true.
template <class Visit>
void ForEachLevelUnit(const Unit& pattern, Visit visit) {
  Level level{{Common::WString(), &pattern}};
  for (uint32_t depth = 1; !level.empty() && depth <= Por::kMaxUnitNesting; ++depth) {
    Level next;
    for (const auto& [path, unit] : level) {
      if (visit(path, *unit)) return;
      const Common::WString& parent = path;
      if (Por::Util::GetValueTypeIndex(*unit) != Por::Type::kComposite) continue;
      auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        next.emplace_back(Por::Util::AppendPathSegment(parent, property.GetName()), &property.GetUnit());
        return false;
      });
      Por::Util::EnumerateProperties(*unit, each);
    }
    level = std::move(next);
  }
}

// Calls add(path, unit, lookups) for each unit of the pattern reached through composites only,
// level by level.
template <class Add>
std::vector<KeyLookup> FindLookups(const Unit& pattern, Add add) {
  std::vector<KeyLookup> lookups;
  if (Por::Util::HasTrait(pattern, "ObjectID")) return lookups;
  ForEachLevelUnit(pattern, [&](const Common::WString& path, const Unit& unit) {
    add(path, unit, lookups);
    return false;
  });
  return lookups;
}

// The look-ups that cover one alternative of an "Or" (see FindAlternativeLookups), their paths
// below `prefix`; null when it has none.
std::optional<std::vector<KeyLookup>> CoverAlternative(const Common::WString& prefix, const Unit& alternative) {
  for (std::vector<KeyLookup> found : {FindKeyLookups(alternative), FindValueLookups(alternative)}) {
    if (found.empty()) continue;
    found.front().path = prefix + found.front().path;
    return std::vector<KeyLookup>{found.front()};
  }
  if (Por::Util::HasTrait(alternative, "ObjectID")) return std::nullopt;
  std::optional<std::vector<KeyLookup>> in;     // a "ValueIn" of plain values
  std::optional<std::vector<KeyLookup>> holds;  // a bare Nil
  ForEachLevelUnit(alternative, [&](const Common::WString& path, const Unit& unit) {
    if (path.empty()) return false;
    if (Por::Util::GetValueTypeIndex(unit) == Por::Type::kNil && !Por::Util::HasTraits(unit)) {
      if (!holds) holds = std::vector<KeyLookup>{{prefix + path, nullptr}};
      return false;
    }
    const Por::View::Unit* operand = FirstTraitValue(unit, "ValueIn");
    if (operand == nullptr || Por::Util::GetValueTypeIndex(*operand) != Por::Type::kArray) return false;
    std::vector<KeyLookup> elements;
    bool plain = true;
    auto each = Por::MakeProcessor<const Unit>([&](const Unit& element) {
      plain = IsPlainValue(element);
      if (plain) elements.push_back({prefix + path, &element});
      return !plain;
    });
    Por::Util::ForEachArrayElement(*operand, each);
    if (plain) in = std::move(elements);
    return plain;
  });
  return in ? in : holds;
}

}  // namespace

std::optional<std::vector<KeyLookup>> FindAlternativeLookups(const Unit& pattern) {
  std::optional<std::vector<KeyLookup>> covered;
  if (Por::Util::HasTrait(pattern, "ObjectID")) return covered;
  ForEachLevelUnit(pattern, [&covered](const Common::WString& path, const Unit& unit) {
    const Por::View::Unit* alternatives = FirstTraitValue(unit, "Or");
    if (alternatives == nullptr || Por::Util::GetValueTypeIndex(*alternatives) != Por::Type::kArray) return false;
    std::vector<KeyLookup> lookups;
    bool any = false;
    bool all = true;
    auto each = Por::MakeProcessor<const Unit>([&](const Unit& alternative) {
      any = true;
      std::optional<std::vector<KeyLookup>> cover = CoverAlternative(path, alternative);
      all = cover.has_value();
      if (all) lookups.insert(lookups.end(), cover->begin(), cover->end());
      return !all;
    });
    Por::Util::ForEachArrayElement(*alternatives, each);
    if (any && all) covered = std::move(lookups);
    return covered.has_value();
  });
  return covered;
}

std::vector<KeyLookup> FindKeyLookups(const Unit& pattern) { return FindLookups(pattern, &AddKeyLookups); }

std::vector<KeyLookup> FindValueLookups(const Unit& pattern) { return FindLookups(pattern, &AddValueLookup); }

}  // namespace Dml
