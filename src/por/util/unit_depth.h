// The nesting depth of a unit as the limit of units from outside counts it (por/limits.h): the
// root is at level 1, each property, element and trait value one level deeper.
#ifndef VELRUN_POR_UTIL_UNIT_DEPTH_H_
#define VELRUN_POR_UTIL_UNIT_DEPTH_H_

#include <cstdint>

#include "por/view.h"

namespace Por {
namespace Util {

// The depth of the deepest unit, counted no further than `limit` + 1 (a deeper unit gives
// `limit` + 1 without being walked to its end).
uint32_t UnitDepth(const View::Unit& unit, uint32_t limit);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_UNIT_DEPTH_H_
