// Error codes of the job module (module 0xF9) and its shared error values.
#ifndef VELRUN_ASYNC_ERRORS_H_
#define VELRUN_ASYNC_ERRORS_H_

#include <cstdint>

#include "common/error.h"

namespace Async {

constexpr uint32_t kErrorNoResult = 0xF90001;            // no result yet; second registry shutdown
constexpr uint32_t kErrorCancelled = 0xF90002;           // every cancellation
constexpr uint32_t kErrorEndOfSteps = 0xF90003;          // a step ends its job with success
constexpr uint32_t kErrorJobFailed = 0xF90004;           // a failure decorated with its job's description
constexpr uint32_t kErrorAsynchronizerClosed = 0xF90005;
constexpr uint32_t kErrorOperationException = 0xF90006;
constexpr uint32_t kErrorOperationStdException = 0xF90007;
constexpr uint32_t kErrorOperationUnknownException = 0xF90008;
constexpr uint32_t kErrorDetachedJobFailed = 0xF90009;
constexpr uint32_t kErrorServiceStopping = 0xF9000A;
constexpr uint32_t kErrorWorkException = 0xF9000B;
constexpr uint32_t kErrorEndOfSequence = 0xF9000E;
constexpr uint32_t kErrorEndOfCycle = 0xF9000F;
constexpr uint32_t kErrorCompletionException = 0xF90011;
constexpr uint32_t kErrorCompletionStdException = 0xF90012;
constexpr uint32_t kErrorCompletionUnknownException = 0xF90013;
constexpr uint32_t kErrorEntityShutdownFailed = 0xF90014;
constexpr uint32_t kErrorUnhandled = 0xF90015;

// The site of every shared error value.
constexpr Common::LineTag kSharedErrorTag = 0x67DF8F2F6F61640EULL;

// Shared values, built on first use and kept until the process ends. Their texts come from the
// message catalogue, which must be loaded before the first use.
const Common::Error& GetNoResultError();       // 0xF90001 "ASYNC: The operation result is invalid."
const Common::Error& GetCancelledError();      // 0xF90002 "ASYNC: The operation has been canceled."
const Common::Error& GetEndOfStepsError();     // 0xF90003, no text
const Common::Error& GetServiceStoppingError();  // 0xF9000A, no text
const Common::Error& GetEndOfCycleError();     // 0xF9000F, no text

// Fresh errors at the caller's site.
Common::Error MakeCancelledError(Common::LineTag tag);
Common::Error MakeNoResultError(Common::LineTag tag);

// Whether `error` is or was caused by a cancellation.
inline bool IsCancelled(const Common::Error& error) { return error.HasCode(kErrorCancelled); }
// A failure (a non-zero code) whose chain holds no cancellation.
inline bool IsFailureNotCancellation(const Common::Error& error) {
  return error.GetCode() != 0 && !IsCancelled(error);
}

}  // namespace Async

#endif  // VELRUN_ASYNC_ERRORS_H_
