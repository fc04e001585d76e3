#include "dml/client/options/key_lookups.h"

#include <cstring>
#include <utility>

#include "dml/object_key.h"
#include "por/limits.h"
#include "por/util/patterns.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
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

// Calls add(path, unit, lookups) for each unit of the pattern reached through composites only,
// level by level.
template <class Add>
std::vector<KeyLookup> FindLookups(const Unit& pattern, Add add) {
  std::vector<KeyLookup> lookups;
  if (Por::Util::HasTrait(pattern, "ObjectID")) return lookups;
  Level level{{Common::WString(), &pattern}};
  for (uint32_t depth = 1; !level.empty() && depth <= Por::kMaxUnitNesting; ++depth) {
    Level next;
    for (const auto& [path, unit] : level) {
      add(path, *unit, lookups);
      const Common::WString& parent = path;  // a lambda cannot capture a structured binding
      if (Por::Util::GetValueTypeIndex(*unit) != Por::Type::kComposite) continue;
      auto each = Por::MakeProcessor<const Por::View::Property>([&](const Por::View::Property& property) {
        next.emplace_back(Por::Util::AppendPathSegment(parent, property.GetName()), &property.GetUnit());
        return false;
      });
      Por::Util::EnumerateProperties(*unit, each);
    }
    level = std::move(next);
  }
  return lookups;
}

}  // namespace

std::vector<KeyLookup> FindKeyLookups(const Unit& pattern) { return FindLookups(pattern, &AddKeyLookups); }

std::vector<KeyLookup> FindValueLookups(const Unit& pattern) { return FindLookups(pattern, &AddValueLookup); }

}  // namespace Dml
