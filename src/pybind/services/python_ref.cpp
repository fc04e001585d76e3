#include "pybind/services/python_ref.h"

#include "pybind/runtime/runtime.h"

namespace PyBind {

PythonRef::~PythonRef() {
  if (object_ == nullptr || !InterpreterIsAlive()) return;  // leaked rather than touched late
  PyGILState_STATE state = PyGILState_Ensure();
  Py_DECREF(object_);
  PyGILState_Release(state);
}

}  // namespace PyBind
