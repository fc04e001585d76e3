// Limits of the unit model that input from outside (byte streams, Python values) is held to.
#ifndef VELRUN_POR_LIMITS_H_
#define VELRUN_POR_LIMITS_H_

#include <cstdint>

namespace Por {

// The deepest nesting of units accepted from outside: the root is at level 1, each property,
// element or trait value one level deeper. Copies, comparisons, walks and destruction recurse once
// per level, so this bounds their stack use on every thread.
constexpr uint32_t kMaxUnitNesting = 512;

}  // namespace Por

#endif  // VELRUN_POR_LIMITS_H_
