// Two error-record kinds with named fields: "Errno" (a C runtime errno value, raised when a thread
// cannot be started) and "token" (a text with the name of the token it concerns, e.g. an
// event-log source). Code 0 gives the empty error.
#ifndef VELRUN_COMMON_NAMED_ERRORS_H_
#define VELRUN_COMMON_NAMED_ERRORS_H_

#include <cstdint>

#include "common/error.h"

namespace Common {

// Empty text; field "Errno" holds the value sign-extended to 64 bits.
Error NewErrnoError(LineTag tag, uint32_t code, int errno_value);
// `text` and the wide field "token".
Error NewTokenError(LineTag tag, uint32_t code, const WString& text, const WString& token);
// The same with a further wide field "subtoken".
Error NewTokenError(LineTag tag, uint32_t code, const WString& text, const WString& token,
                    const WString& subtoken);

}  // namespace Common

#endif  // VELRUN_COMMON_NAMED_ERRORS_H_
