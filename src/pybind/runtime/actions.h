// The common scope's action functions: cancel_action, and in test builds the test actions that
// drive the execution system from Python.
#ifndef VELRUN_PYBIND_RUNTIME_ACTIONS_H_
#define VELRUN_PYBIND_RUNTIME_ACTIONS_H_

#include "pybind/runtime/namespaces.h"

namespace PyBind {

void RegisterActionFunctions(ScopeClass<ScopeCommon>& common);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_ACTIONS_H_
