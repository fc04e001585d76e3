// Ordering units by key paths (the Dml sorting options), and the path of a search result.
#ifndef VELRUN_POR_UTIL_SORT_KEYS_H_
#define VELRUN_POR_UTIL_SORT_KEYS_H_

#include <memory>
#include <vector>

#include "por/view.h"

namespace Por {
namespace Util {

// A token path and a direction; a sort order is a vector of keys, most significant first.
struct SortKey {
  Common::WString path;
  bool descending = false;
};

// -1, 0 or 1: per key, the units at its path in a and b are compared (CompareUnits); a unit that
// lacks the key sorts first; a descending key negates; the first non-zero result decides.
int CompareByKeys(const View::Unit& a, const View::Unit& b, const std::vector<SortKey>& keys);

// The strict weak order for sorting: null pointers first.
bool SortKeyLess(const std::shared_ptr<const View::Unit>& a, const std::shared_ptr<const View::Unit>& b,
                 const std::vector<SortKey>& keys);

// The level-order search of SearchUnit; answers the token path of the match (property names and
// element indexes), or the empty path when nothing matched or the root did.
Common::WString FindUnitPath(const View::Unit& root, ItemProcessor<const View::Unit>& predicate);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_SORT_KEYS_H_
