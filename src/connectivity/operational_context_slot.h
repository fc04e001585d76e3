// The calling thread's operational-context slot: the context a component outside this system gives
// a thread to work in (not owned). Nothing in this system sets it; the request builder reads it
// through Core::OperationalContextAccessor (binding/operational_context.h).
#ifndef VELRUN_CONNECTIVITY_OPERATIONAL_CONTEXT_SLOT_H_
#define VELRUN_CONNECTIVITY_OPERATIONAL_CONTEXT_SLOT_H_

#include <cstdint>

namespace Core {
class OperationalContext;
}

namespace Connectivity {

// The one kind of slot there is.
constexpr uint32_t kOperationalContextKind = 1;

// Stores the calling thread's context (null when never set) in `out`; false for another kind or a
// null `out`, which then stays as it was.
bool GetOperationalContext(Core::OperationalContext** out, uint32_t kind);
// False for another kind.
bool SetOperationalContext(Core::OperationalContext* context, uint32_t kind);

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_OPERATIONAL_CONTEXT_SLOT_H_
