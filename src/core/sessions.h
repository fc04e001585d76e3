// Core::Sessions: the two lookups of the logon-session layer that every remote call can reach: the
// logon session a thread's operational context names, and the tenant of a session object.
#ifndef VELRUN_CORE_SESSIONS_H_
#define VELRUN_CORE_SESSIONS_H_

#include <cstdint>
#include <memory>

#include "binding/operational_context.h"
#include "common/guid.h"
#include "common/types.h"
#include "por/view.h"

namespace Core {
namespace Sessions {

// A session object without a tenant id.
constexpr uint32_t kErrorTenantMissing = 0x2530003;

// True with `out` set when `context` names a logon session ("LogonSessionID"); false for a null
// context or one without the key, `out` unchanged. A value that is not a plain GUID text raises
// Common::Error 0xE60005; errors of the context's GetParameters pass through.
bool FindLogonSessionId(OperationalContext* context, Common::Guid& out);

// The text of the session object's property "TenantID". Raises 0xFA000B for a null unit,
// 0xFA000D when the property is missing, the unit model's type error when it is not a text, and
// kErrorTenantMissing when it is empty.
Common::WString GetTenantId(std::shared_ptr<const Por::View::Unit> session);

}  // namespace Sessions
}  // namespace Core

#endif  // VELRUN_CORE_SESSIONS_H_
