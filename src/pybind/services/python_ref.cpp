#include "pybind/services/python_ref.h"

#include "pybind/runtime/gil.h"

namespace PyBind {

PythonRef::~PythonRef() {
  if (object_ == nullptr) return;
  InterpreterLock lock;
  if (lock.Acquired()) Py_DECREF(object_);  // else leaked rather than touched late
}

}  // namespace PyBind
