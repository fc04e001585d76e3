// A Python exception taken out of the interpreter's indicator, to be raised again later: a wait
// that Ctrl-C ended keeps the KeyboardInterrupt while it cancels its work, then raises what fits.
#ifndef VELRUN_PYBIND_RUNTIME_SAVED_PYTHON_ERROR_H_
#define VELRUN_PYBIND_RUNTIME_SAVED_PYTHON_ERROR_H_

#include <Python.h>

#include <boost/python/errors.hpp>

namespace PyBind {

class SavedPythonError {
 public:
  SavedPythonError() = default;
  SavedPythonError(const SavedPythonError&) = delete;
  SavedPythonError& operator=(const SavedPythonError&) = delete;
  ~SavedPythonError() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  }

  void Fetch() { PyErr_Fetch(&type_, &value_, &traceback_); }
  bool IsSet() const { return type_ != nullptr; }
  bool IsKeyboardInterrupt() const {
    return type_ != nullptr && PyErr_GivenExceptionMatches(type_, PyExc_KeyboardInterrupt) != 0;
  }
  [[noreturn]] void Raise() {
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    throw boost::python::error_already_set();
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_SAVED_PYTHON_ERROR_H_
