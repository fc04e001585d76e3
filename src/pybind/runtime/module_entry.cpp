// The module's only export, and the load of its message catalogue.
#include <Python.h>

#include <string>

#include "pybind/runtime/module_entry.h"

namespace {

PyMethodDef g_no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "velrun", nullptr, -1, g_no_methods, nullptr, nullptr, nullptr, nullptr};

// The first initializer of the module's own code, so that every later one may use catalogue
// texts (link order does not order the initializers of a static library). A failure leaves the
// table empty; the import reports it.
struct CatalogueLoad {
  CatalogueLoad() { loaded = PyBind::LoadModuleResources(&reason); }
  bool loaded = false;
  std::string reason;
};

CatalogueLoad g_catalogue __attribute__((init_priority(101)));

}  // namespace

PyMODINIT_FUNC PyInit_velrun() {
  // This text cannot come from the catalogue it reports missing.
  if (!g_catalogue.loaded && !PyBind::LoadModuleResources(&g_catalogue.reason)) {
    PyErr_Format(PyExc_ImportError, "velrun: cannot load the message catalogue: %s", g_catalogue.reason.c_str());
    return nullptr;
  }
  return PyBind::InitModule(g_module, &PyBind::ModuleBody);
}
