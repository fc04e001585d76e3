// Errors of the item tree (module 0x014B): the codes callers test.
#ifndef VELRUN_QARN_QLM_ERRORS_H_
#define VELRUN_QARN_QLM_ERRORS_H_

#include <cstdint>

namespace Qarn {
namespace Qlm {
namespace ErrorCode {

// "QLM: The item provider has skipped the report of an item with key '{0}'.": a look-up that must
// find an item found none.
constexpr uint32_t kItemReportSkipped = 0x014B0001;
// "Cannot initialize data from the given POR unit.": an item or item type unit could not be read;
// the cause says why.
constexpr uint32_t kCannotInitialize = 0x014B000B;
// "Error has occurred while resolving a QLM item." and the other texts of a failed resolution: a
// start item that does not resolve, a look-up that failed (the cause says why), a cycle of parents,
// an invalid path.
constexpr uint32_t kResolveFailed = 0x014B000F;
// "Cannot find QLM item type '{0}'."
constexpr uint32_t kItemTypeNotFound = 0x014B0015;
// "QLM: The extension of type '{0}' has no information about how to resolve the type."
constexpr uint32_t kNoResolveInformation = 0x014B0019;
// "QLM Root Item cannot be resolved.": a view found no root item.
constexpr uint32_t kRootNotResolved = 0x014B0017;
// "QLM: Failed to find an item by QARN URL '{0},{1}'.": protocol and path.
constexpr uint32_t kUrlNotFound = 0x014B001C;
// "QLM: Computing has been aborted on the error item.": the cause is the item's own error.
constexpr uint32_t kErrorItem = 0x014B002C;
// "QLM: The item key format is invalid.": field "token" holds the whole text that was read.
constexpr uint32_t kKeyFormat = 0x014B002D;

}  // namespace ErrorCode
}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_ERRORS_H_
