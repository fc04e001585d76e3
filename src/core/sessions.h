// Core::Sessions: the lookup of the logon-session layer that every remote call can reach: the logon
// session a thread's operational context names.
#ifndef VELRUN_CORE_SESSIONS_H_
#define VELRUN_CORE_SESSIONS_H_

#include <cstdint>

#include "binding/operational_context.h"
#include "common/guid.h"

namespace Core {
namespace Sessions {

// True with `out` set when `context` names a logon session ("LogonSessionID"); false for a null
// context or one without the key, `out` unchanged. A value that is not a plain GUID text raises
// Common::Error 0xE60005; errors of the context's GetParameters pass through.
bool FindLogonSessionId(OperationalContext* context, Common::Guid& out);

}  // namespace Sessions
}  // namespace Core

#endif  // VELRUN_CORE_SESSIONS_H_
