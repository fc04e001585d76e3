#include "por/util/unit_depth.h"

#include <algorithm>

#include "por/util/value_access.h"

namespace Por {
namespace Util {
namespace {

// The depth below `unit`, which stands at `level`; stops once `limit` is passed.
uint32_t Depth(const View::Unit& unit, uint32_t level, uint32_t limit) {
  if (level > limit) return level;
  uint32_t deepest = level;
  auto child = [&](const View::Unit& inner) {
    deepest = std::max(deepest, Depth(inner, level + 1, limit));
    return deepest > limit;
  };
  auto elements = MakeProcessor<const View::Unit>(child);
  auto properties = MakeProcessor<const View::Property>([&](const View::Property& p) { return child(p.GetUnit()); });
  auto traits = MakeProcessor<const View::Trait>([&](const View::Trait& t) { return child(t.GetValue()); });
  WithArray(unit, [&](const View::ArrayValue& array) { array.ForEach(elements); });
  WithComposite(unit, [&](const View::CompositeValue& composite) { composite.ForEach(properties); });
  if (deepest <= limit) unit.GetTraits().ForEach(traits);
  return deepest;
}

}  // namespace

uint32_t UnitDepth(const View::Unit& unit, uint32_t limit) { return Depth(unit, 1, limit); }

}  // namespace Util
}  // namespace Por
