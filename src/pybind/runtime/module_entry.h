// The import path of the module: the initialiser and the start-up sequence.
#ifndef VELRUN_PYBIND_RUNTIME_MODULE_ENTRY_H_
#define VELRUN_PYBIND_RUNTIME_MODULE_ENTRY_H_

#include <Python.h>

#include <string>

namespace PyBind {

// Creates the module from `definition`, runs `body` with the module as the current scope and
// returns the module (a new reference), or null with a Python exception set: a Common::Error out
// of `body` becomes a RuntimeError with the error's text, any other native exception a
// RuntimeError "Error 0x<tag>: unidentifiable C++ exception".
PyObject* InitModule(PyModuleDef& definition, void (*body)());

// The start-up sequence: the runtime, the exit hook, the console trace switch, the scopes in
// their fixed order. Throws on failure.
void ModuleBody();

// Loads the message catalogue (Common::ModuleResources) unless it is loaded already. False, with
// `reason` telling why, when it cannot.
bool LoadModuleResources(std::string* reason);

// Switches console trace on when the interpreter runs verbose (python -v).
void ApplyInterpreterVerbosity();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_MODULE_ENTRY_H_
