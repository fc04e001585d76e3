#include "network/network_error.h"

#include "common/system_messages.h"
#include "common/trace.h"

namespace Network {

Common::Error ErrnoError(Common::LineTag tag, int err) {
  Common::Error error = Common::Error::Create(tag, kErrorNetwork);
  error.AddWin32CauseAt(tag, Common::Win32FromErrno(err));
  return error;
}

void TraceErrno(Common::LineTag tag, int err) { Common::TraceError(1, ErrnoError(tag, err)); }

}  // namespace Network
