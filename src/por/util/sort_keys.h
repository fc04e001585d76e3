// Ordering units by key paths (the Dml sorting options), and the path of a search result.
#ifndef VELRUN_POR_UTIL_SORT_KEYS_H_
#define VELRUN_POR_UTIL_SORT_KEYS_H_

#include <memory>
#include <vector>

#include "por/value_type.h"
#include "por/view.h"

namespace Por {
namespace Util {

// A token path and a direction; a sort order is a vector of keys, most significant first.
struct SortKey {
  Common::WString path;
  bool descending = false;
};

// One sort key read from the Dml sorting options, with the value type index of its leaf (0..14,
// or 17 when the leaf holds no value).
struct SortingSpec : SortKey {
  SortingSpec() = default;
  SortingSpec(Common::WString path, bool descending, int32_t value_type)
      : SortKey{std::move(path), descending}, value_type(value_type) {}

  int32_t value_type = Type::kNone;
};

// -1, 0 or 1: per key, the units at its path in a and b are compared (CompareForRange); a unit that
// lacks the key sorts first, also one whose path runs through a scalar or Nil on the way (objects of
// another shape); a descending key negates; the first non-zero result decides.
int CompareByKeys(const View::Unit& a, const View::Unit& b, const std::vector<SortKey>& keys);
int CompareByKeys(const View::Unit& a, const View::Unit& b, const std::vector<SortingSpec>& keys);

// The strict weak order for sorting: null pointers first.
bool SortKeyLess(const std::shared_ptr<const View::Unit>& a, const std::shared_ptr<const View::Unit>& b,
                 const std::vector<SortKey>& keys);

// The level-order search of SearchUnit; answers the token path of the match (property names and
// element indexes), or the empty path when nothing matched or the root did.
Common::WString FindUnitPath(const View::Unit& root, ItemProcessor<const View::Unit>& predicate);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_SORT_KEYS_H_
