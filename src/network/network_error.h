// Errors of the network layer: code 0x00030002 with the operating-system error as its cause.
// Blocking stream and pipe operations report failure through their results and trace these at
// level 1 (below the trace threshold, so they are dropped unless it is lowered).
#ifndef VELRUN_NETWORK_NETWORK_ERROR_H_
#define VELRUN_NETWORK_NETWORK_ERROR_H_

#include <cstdint>

#include "common/error.h"
#include "common/line_tag.h"

namespace Network {

// A network operation failed; the cause says why.
constexpr uint32_t kErrorNetwork = 0x00030002;

// Error 0x00030002 at `tag` with the Win32 code of `err` (an errno value) as cause.
Common::Error ErrnoError(Common::LineTag tag, int err);
// Traces ErrnoError(tag, err) at level 1.
void TraceErrno(Common::LineTag tag, int err);

}  // namespace Network

#endif  // VELRUN_NETWORK_NETWORK_ERROR_H_
