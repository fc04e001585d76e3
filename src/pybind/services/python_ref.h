// A strong reference to a Python object that may be dropped on any thread: the last holder takes
// the interpreter lock to release it, and leaves it alone once the interpreter is finalizing.
#ifndef VELRUN_PYBIND_SERVICES_PYTHON_REF_H_
#define VELRUN_PYBIND_SERVICES_PYTHON_REF_H_

#include <Python.h>

#include <boost/python/object.hpp>

namespace PyBind {

class PythonRef {
 public:
  // Takes a new reference to `object`; needs the interpreter lock.
  explicit PythonRef(const boost::python::object& object) : object_(object.ptr()) { Py_XINCREF(object_); }
  ~PythonRef();
  PythonRef(const PythonRef&) = delete;
  PythonRef& operator=(const PythonRef&) = delete;

  // A new reference; needs the interpreter lock.
  boost::python::object Get() const {
    return boost::python::object(boost::python::handle<>(boost::python::borrowed(object_)));
  }

 private:
  PyObject* object_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_PYTHON_REF_H_
