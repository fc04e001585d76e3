// State arithmetic: changes a unit's value relative to its current value (the "IncrementState",
// "DecrementState", "BitwiseAndState" and "BitwiseOrState" traits of diffs).
//
// Target and operand must hold the same kind: any integer kind for all four, Double for increment
// and decrement. Integers wrap modulo 2^width. Any other pair throws Common::Error 0xFA000C
// "POR: Failed to merge object update." and leaves the target unchanged. Only the target's value
// changes, never its traits.
#ifndef VELRUN_POR_UTIL_STATE_ARITHMETIC_H_
#define VELRUN_POR_UTIL_STATE_ARITHMETIC_H_

#include "por/construction.h"

namespace Por {
namespace Util {

void ApplyIncrement(Modification::Unit& target, const View::Unit& operand);
// target - operand.
void ApplyDecrement(Modification::Unit& target, const View::Unit& operand);
void ApplyBitwiseAnd(Modification::Unit& target, const View::Unit& operand);
void ApplyBitwiseOr(Modification::Unit& target, const View::Unit& operand);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_STATE_ARITHMETIC_H_
