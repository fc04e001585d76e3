// Registration of the platform scopes of subsystem 6: "fs" (special folders), "trace" (trace
// levels and the system log) and "remoting" (run-script command ids and CommandContext).
//
// Each runs once at import, with the interpreter lock held, and throws Common::Error.
#ifndef VELRUN_PYBIND_RUNTIME_PLATFORM_SCOPES_H_
#define VELRUN_PYBIND_RUNTIME_PLATFORM_SCOPES_H_

namespace PyBind {

void RegisterFsScope();
void RegisterTraceScope();
void RegisterRemotingScope();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_PLATFORM_SCOPES_H_
