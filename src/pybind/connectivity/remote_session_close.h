// The close of the remote session of a connection: the close-session command sent to the
// connection's activity service, then a wait for the completion of the activity it started. The
// wait is bounded by VELRUN_CLOSE_SESSION_WAIT_MS (milliseconds, default 5000): a service that
// never completes it holds up the close of the connection no longer than that.
#ifndef VELRUN_PYBIND_CONNECTIVITY_REMOTE_SESSION_CLOSE_H_
#define VELRUN_PYBIND_CONNECTIVITY_REMOTE_SESSION_CLOSE_H_

#include <cstdint>
#include <memory>

#include "binding/access_point.h"
#include "common/error.h"
#include "common/guid.h"

namespace PyBind {

constexpr char kCloseSessionWaitSetting[] = "VELRUN_CLOSE_SESSION_WAIT_MS";
constexpr uint32_t kDefaultCloseSessionWait = 5000;

// The command that closes a session: CBC06F84-3E7B-4A6E-BC8E-01FBC4FF5E49.
const Common::Guid& CloseSessionCommand();

// Closes the session `session` (the connection id) of the service behind `access_point`; the
// outcome is the send's error, the activity's completion error, or 0x800705B4 (time-out) when the
// activity did not complete within `wait_ms`. Never throws. The wait goes on off the caller's
// thread after a time-out, until the cancelled wait has ended.
Common::Error CloseRemoteSession(const Common::Guid& session, const std::shared_ptr<Binding::AccessPoint>& access_point,
                                 uint32_t wait_ms);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_REMOTE_SESSION_CLOSE_H_
