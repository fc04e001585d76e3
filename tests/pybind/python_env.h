// The bindings' C++ tests run inside an interpreter of their own, with the module started in it
// as an import would, and the interpreter lock held by the test thread throughout.
#ifndef VELRUN_TESTS_PYBIND_PYTHON_ENV_H_
#define VELRUN_TESTS_PYBIND_PYTHON_ENV_H_

#include <Python.h>

#include <boost/python/dict.hpp>
#include <boost/python/exec.hpp>
#include <boost/python/import.hpp>
#include <boost/python/object.hpp>
#include <cstdlib>
#include <string>

#include "common/error.h"
#include "common/text.h"
#include "pybind/runtime/module_entry.h"

namespace PyBind {
namespace test {

inline void EnsureInterpreter() {
  static const bool ready = [] {
    Py_InitializeEx(0);
    static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "velrun", nullptr, -1, nullptr,
                                     nullptr,               nullptr,  nullptr, nullptr};
    PyObject* module = InitModule(definition, &ModuleBody);
    if (module == nullptr) {
      PyErr_Print();
      std::abort();
    }
    PyDict_SetItemString(PyImport_GetModuleDict(), "velrun", module);
    Py_DECREF(module);
    return true;
  }();
  (void)ready;
}

// The value of a Python expression (the module is imported as velrun).
inline boost::python::object Eval(const std::string& expression) {
  boost::python::dict globals;
  globals["velrun"] = boost::python::import("velrun");
  return boost::python::eval(boost::python::str(expression), globals);
}

// The text of the top record of an error.
inline std::string TextOf(const Common::Error& error) { return Common::ToUtf8(error.GetText()); }

}  // namespace test
}  // namespace PyBind

#endif  // VELRUN_TESTS_PYBIND_PYTHON_ENV_H_
