// Error codes of activity listening and monitoring (module 0x0135). Errors made here carry a
// catalogue text and the number field "TraceLevel" = 1 (Dml::MakeError).
#ifndef VELRUN_TOL_LISTENING_TOL_ERRORS_H_
#define VELRUN_TOL_LISTENING_TOL_ERRORS_H_

#include <cstdint>

namespace Tol {
namespace ErrorCode {

constexpr uint32_t kActivityNotFound = 0x0135001B;
// "Invalid issue format." when listening; "TOL: The activity does not have a specific entry." when
// reading an entry.
constexpr uint32_t kInvalidEntry = 0x0135001C;
constexpr uint32_t kNoCompletionResultEntry = 0x0135001F;
constexpr uint32_t kNoResultAfterCompletion = 0x01350020;

}  // namespace ErrorCode
}  // namespace Tol

#endif  // VELRUN_TOL_LISTENING_TOL_ERRORS_H_
