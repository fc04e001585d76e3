// A hash of units that agrees with their equality: units that compare equal (CompareUnits gives 0)
// hash alike, so units can be set members and dict keys by value.
//
// It covers what equality looks at and nothing more: the value type and value (a Double -0.0 as
// 0.0 and every NaN alike; an Error by the code of its top record only), elements in order,
// properties and traits as sets.
#ifndef VELRUN_POR_UTIL_UNIT_HASH_H_
#define VELRUN_POR_UTIL_UNIT_HASH_H_

#include <cstdint>

#include "por/view.h"

namespace Por {
namespace Util {

uint64_t HashUnit(const View::Unit& unit);
// The hash of the unit's value alone, its own traits left out: units whose values are equal
// (ValuesEqual) hash alike.
uint64_t HashValue(const View::Unit& unit);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_UNIT_HASH_H_
