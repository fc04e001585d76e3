// The capsule "velrun.api" (the C interface of velrun_api.h): published once at module start-up.
#ifndef VELRUN_PYBIND_RUNTIME_API_CAPSULE_H_
#define VELRUN_PYBIND_RUNTIME_API_CAPSULE_H_

namespace PyBind {

// Fills the table and adds the capsule to the current scope as "api". Needs the runtime.
void PublishApi();

// Makes the capsule's interrupt descriptor readable for good: called where the runtime sets its
// interrupt event.
void SignalApiInterrupt();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_API_CAPSULE_H_
