// Consolidation: one unit (the overlay) laid over another (the base). Properties the base lacks are
// added, properties in both are entered and their scalars take the overlay's value, array elements
// are assigned in place and further ones appended, every overlay trait is added; a scalar root value
// of the overlay is taken only when the base root holds Nil.
#ifndef VELRUN_POR_UTIL_CONSOLIDATE_H_
#define VELRUN_POR_UTIL_CONSOLIDATE_H_

#include <memory>

#include "por/unit_factory.h"

namespace Por {
namespace Util {

// Continues the base, which is consumed (destroyed when the overlay does not fit it: a type
// mismatch where the overlay has properties and the base holds no composite, an assignment
// between different scalar types).
std::unique_ptr<Construction::Unit> ConsolidateInto(std::unique_ptr<Construction::Unit> base,
                                                    const View::Unit& overlay, Construction::UnitFactory& factory);
// The same on a copy of the base; the inputs are left unchanged.
std::unique_ptr<Construction::Unit> Consolidate(const View::Unit& base, const View::Unit& overlay,
                                                Construction::UnitFactory& factory);
// Both set: a new consolidated unit; one set: that same pointer; none: empty.
std::shared_ptr<const View::Unit> ConsolidateShared(const std::shared_ptr<const View::Unit>& base,
                                                    const std::shared_ptr<const View::Unit>& overlay,
                                                    Construction::UnitFactory& factory);
// The same under the name the activity service uses for a stable default environment combined with
// a command's environment (the second laid over the first).
inline std::shared_ptr<const View::Unit> CombineOptionalUnits(const std::shared_ptr<const View::Unit>& first,
                                                              const std::shared_ptr<const View::Unit>& second,
                                                              Construction::UnitFactory& factory) {
  return ConsolidateShared(first, second, factory);
}

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_CONSOLIDATE_H_
