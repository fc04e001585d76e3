// Registration of the scope "common": version and brand constants, return codes, the console
// trace switch, the error classes and builders, Guid, Blob and the message type constants.
#ifndef VELRUN_PYBIND_RUNTIME_COMMON_SCOPE_H_
#define VELRUN_PYBIND_RUNTIME_COMMON_SCOPE_H_

namespace PyBind {

// Fills the scope "common" and registers runtime component 3. Runs first of all scope
// registrations, at import; throws Common::Error.
void RegisterCommonScope();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_COMMON_SCOPE_H_
