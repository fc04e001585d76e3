// Searching a unit tree, following first properties, and a copy made on first demand.
#ifndef VELRUN_POR_UTIL_SEARCH_H_
#define VELRUN_POR_UTIL_SEARCH_H_

#include <memory>

#include "por/unit_factory.h"

namespace Por {
namespace Util {

// Level-order search by iterative deepening: units are offered to the predicate in order of depth
// (properties in name order and array elements in order are one level deeper; trait values are not
// entered), so the first match is a shallowest one. The first unit for which the predicate answers
// true ends the search, wherever it was reached; the predicate keeps what it wants of it.
void SearchUnit(const View::Unit& root, ItemProcessor<const View::Unit>& predicate);
// The same search; answers the path of the match with one property step per property descended
// through (array levels add no step), or the empty path when nothing matched or the root did.
Common::WString FindPathByLevels(const View::Unit& root, ItemProcessor<const View::Unit>& predicate);

// From `unit`, steps into the unit of the first property (in name order) while there is one.
Construction::Unit* FollowFirstProperties(Construction::Unit& unit);

// A deep copy of a source unit made when first asked for and shared afterwards.
class LazyUnitCopy {
 public:
  LazyUnitCopy() = default;
  // The source may be null; it must outlive the first GetCopy.
  explicit LazyUnitCopy(const View::Unit* source) : source_(source) {}
  // A required source: null throws Common::Error 0xFA001F (no text).
  static LazyUnitCopy Required(const View::Unit* source);

  // Null without a source; otherwise the same copy on every call.
  std::shared_ptr<Construction::Unit> GetCopy(Construction::UnitFactory& factory);

 private:
  const View::Unit* source_ = nullptr;
  std::shared_ptr<Construction::Unit> copy_;
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_SEARCH_H_
