#include "por/util/consolidate.h"

#include "por/util/copy_unit.h"
#include "por/util/unit_accumulator.h"
#include "por/util/unit_walker.h"

namespace Por {
namespace Util {

std::unique_ptr<Construction::Unit> ConsolidateInto(std::unique_ptr<Construction::Unit> base,
                                                    const View::Unit& overlay, Construction::UnitFactory& factory) {
  std::unique_ptr<UnitAccumulator> accumulator = UnitAccumulator::UnitAccumulatorInto(std::move(base), factory);
  UnitBuildingWalker walker(*accumulator);
  WalkValueFirstGuide guide;
  Walk(overlay, guide, walker);
  return accumulator->Release();
}

std::unique_ptr<Construction::Unit> Consolidate(const View::Unit& base, const View::Unit& overlay,
                                                Construction::UnitFactory& factory) {
  return ConsolidateInto(CopyUnit(base, factory), overlay, factory);
}

std::shared_ptr<const View::Unit> ConsolidateShared(const std::shared_ptr<const View::Unit>& base,
                                                    const std::shared_ptr<const View::Unit>& overlay,
                                                    Construction::UnitFactory& factory) {
  if (base == nullptr) return overlay;
  if (overlay == nullptr) return base;
  return std::shared_ptr<const View::Unit>(Consolidate(*base, *overlay, factory));
}

}  // namespace Util
}  // namespace Por
