// Core::OperationalContext: the context in which the calling thread works, as a remote request
// needs it: the parameters it sends in front of every request body. Its implementations lie outside
// this system; a context of a logon session carries the key "LogonSessionID" with the session's
// GUID as text.
//
// Core::OperationalContextAccessor hands out the calling thread's context. It lives here, below
// core, because the request builder of this folder reads it.
#ifndef VELRUN_BINDING_OPERATIONAL_CONTEXT_H_
#define VELRUN_BINDING_OPERATIONAL_CONTEXT_H_

#include <cstdint>

#include "binding/parameters_map.h"

namespace Core {

// Reading the thread's context slot failed.
constexpr uint32_t kErrorContextSlot = 0xB70008;

class OperationalContext {
 public:
  virtual ~OperationalContext() = default;
  // Adds the context's parameters to `map`.
  virtual void GetParameters(Binding::ParametersMap& map) = 0;
};

class OperationalContextAccessor {
 public:
  // The calling thread's context (not owned), or null when it has none.
  virtual OperationalContext* GetContext() = 0;
  virtual ~OperationalContextAccessor() = default;
};

// The process-wide accessor; it lives from load to exit and keeps no state.
OperationalContextAccessor* GetOperationalContextAccessor();

}  // namespace Core

#endif  // VELRUN_BINDING_OPERATIONAL_CONTEXT_H_
