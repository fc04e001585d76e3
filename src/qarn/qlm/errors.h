// Errors of the item tree (module 0x014B): the codes callers test.
#ifndef VELRUN_QARN_QLM_ERRORS_H_
#define VELRUN_QARN_QLM_ERRORS_H_

#include <cstdint>

namespace Qarn {
namespace Qlm {
namespace ErrorCode {

// "Cannot initialize data from the given POR unit.": an item or item type unit could not be read;
// the cause says why.
constexpr uint32_t kCannotInitialize = 0x014B000B;
// "QLM: Computing has been aborted on the error item.": the cause is the item's own error.
constexpr uint32_t kErrorItem = 0x014B002C;
// "QLM: The item key format is invalid.": field "token" holds the whole text that was read.
constexpr uint32_t kKeyFormat = 0x014B002D;

}  // namespace ErrorCode
}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_ERRORS_H_
