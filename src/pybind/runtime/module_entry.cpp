// The module's only export.
#include <Python.h>

#include "pybind/runtime/module_entry.h"

namespace {

PyMethodDef g_no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "velrun", nullptr, -1, g_no_methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_velrun() {
  if (!PyBind::LoadModuleResources()) {
    PyErr_SetString(PyExc_ImportError, "velrun: cannot load the message catalogue beside the module");
    return nullptr;
  }
  return PyBind::InitModule(g_module, &PyBind::ModuleBody);
}
