// Which part of an item's route forms a path under a protocol's rules, and its text. A route yields
// one path per root it passes through (an item of a root type, which is the first element, or a
// fixed root, which is the parent of the first element); shadow-layer items are left out, except
// the described item itself; the route type accumulated up to the root goes with the path, and a
// negative one on the way suppresses it.
#ifndef VELRUN_QARN_HUMAN_PATH_SELECTION_H_
#define VELRUN_QARN_HUMAN_PATH_SELECTION_H_

#include <memory>

#include "qarn/human/description.h"
#include "qarn/qlm/item_routes.h"

namespace Qarn {
namespace Human {

// Root types first, in order, then fixed roots, in order; `processor` must outlive the result.
std::shared_ptr<Qlm::ItemRouteProcessor> MakePathSelector(const ResolveRules& rules, PathProcessor& processor);

}  // namespace Human
}  // namespace Qarn

#endif  // VELRUN_QARN_HUMAN_PATH_SELECTION_H_
