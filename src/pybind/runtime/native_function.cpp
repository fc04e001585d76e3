#include "pybind/runtime/native_function.h"

#include <boost/python/dict.hpp>
#include <boost/python/list.hpp>
#include <boost/python/str.hpp>

namespace PyBind {
namespace detail {
namespace {

namespace bp = boost::python;

// The definition CPython keeps for a builtin for the life of the process. Its docstring starts
// with the text signature ("name($self, a, /)\n--\n\n"), from which help() and inspect read the
// parameters.
PyMethodDef* NewDefinition(const char* name, FastFunction function, const FunctionHelp& help, bool method) {
  std::string parameters = help.parameters;
  if (method) {
    const bool positional_only = parameters == "/" || parameters.find(", /") != std::string::npos ||
                                 parameters.rfind("/", 0) == 0;
    parameters = parameters.empty() ? "$self, /" : positional_only ? "$self, " + parameters : "$self, /, " + parameters;
  }
  auto* doc = new std::string(std::string(name) + "(" + parameters + ")\n--\n\n" + help.summary);
  auto* stored_name = new std::string(name);
  return new PyMethodDef{stored_name->c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
                         METH_FASTCALL | METH_KEYWORDS, doc->c_str()};
}

void SetAttribute(PyObject* target, const char* name, PyObject* value) {
  if (value == nullptr) bp::throw_error_already_set();
  const int failed = PyObject_SetAttrString(target, name, value);
  Py_DECREF(value);
  if (failed != 0) bp::throw_error_already_set();
}

PyObject* NewMethodDescriptor(PyObject* cls, const char* name, FastFunction function, const FunctionHelp& help) {
  if (!PyType_Check(cls)) {
    PyErr_SetString(PyExc_TypeError, "methods are defined on classes");
    bp::throw_error_already_set();
  }
  return PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls), NewDefinition(name, function, help, true));
}

}  // namespace

void AddMethod(PyObject* cls, const char* name, FastFunction function, const FunctionHelp& help) {
  SetAttribute(cls, name, NewMethodDescriptor(cls, name, function, help));
}

void AddStaticFunction(PyObject* scope, const char* name, FastFunction function, const FunctionHelp& help) {
  PyObject* module_name = PyObject_GetAttrString(scope, "__module__");
  if (module_name == nullptr) PyErr_Clear();
  PyObject* builtin = PyCFunction_NewEx(NewDefinition(name, function, help, false), nullptr, module_name);
  Py_XDECREF(module_name);
  if (builtin == nullptr) bp::throw_error_already_set();
  PyObject* wrapped = PyStaticMethod_New(builtin);
  Py_DECREF(builtin);
  SetAttribute(scope, name, wrapped);
}

void AddProperty(PyObject* cls, const char* name, FastFunction getter, const std::string& summary) {
  PyObject* fget = NewMethodDescriptor(cls, name, getter, FunctionHelp{"", summary});
  if (fget == nullptr) bp::throw_error_already_set();
  PyObject* property = PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyProperty_Type), "OOOs", fget, Py_None,
                                             Py_None, summary.c_str());
  Py_DECREF(fget);
  SetAttribute(cls, name, property);
}

PyObject* CallRaw(RawEntry entry, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t first = self != nullptr ? 1 : 0;
  PyObject* tuple = PyTuple_New(nargs + first);
  if (tuple == nullptr) bp::throw_error_already_set();
  bp::tuple positional{bp::detail::new_reference(tuple)};
  if (self != nullptr) {
    Py_INCREF(self);
    PyTuple_SET_ITEM(tuple, 0, self);
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(tuple, first + i, args[i]);
  }
  bp::dict keywords;
  const Py_ssize_t count = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < count; ++i)
    if (PyDict_SetItem(keywords.ptr(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) != 0)
      bp::throw_error_already_set();
  return bp::incref(entry(positional, keywords).ptr());
}

}  // namespace detail

void CheckPositionalCall(Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t count) {
  if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
    PyErr_SetString(PyExc_TypeError, "this function takes no keyword arguments");
    boost::python::throw_error_already_set();
  }
  if (nargs != count) {
    PyErr_Format(PyExc_TypeError, "this function takes %zd positional argument%s (%zd given)", count,
                 count == 1 ? "" : "s", nargs);
    boost::python::throw_error_already_set();
  }
}

PyObject* detail::ReturnSelf(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  CheckPositionalCall(nargs, kwnames, 0);
  Py_INCREF(self);
  return self;
}

namespace {

// In place of the binding library's __reduce__: these objects belong to this process's runtime.
PyObject* RefusePickling(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) {
  PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__qualname__");
  if (name == nullptr) return nullptr;
  PyErr_Format(PyExc_TypeError, "cannot pickle 'velrun.%U' object", name);
  Py_DECREF(name);
  return nullptr;
}

// In place of the binding library's __init__ of classes that scripts do not construct.
PyObject* RefuseConstruction(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  PyErr_SetString(PyExc_RuntimeError, "This class cannot be instantiated from Python");
  return nullptr;
}

// Gives the class the documented __init__ and __reduce__ of this module where it still has the
// binding library's.
void DocumentSpecialMethods(const boost::python::object& cls) {
  PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  PyObject* init = PyDict_GetItemString(dict, "__init__");
  if (init != nullptr && PyCFunction_Check(init))
    DefMethod<&RefuseConstruction>(cls, "__init__",
                                   {"*args, **kwargs", "Not made by scripts: the system hands these out."});
  if (PyDict_GetItemString(dict, "__reduce__") != nullptr)
    DefMethod<&RefusePickling>(cls, "__reduce__", {"", "Refuse to pickle: the object lives in this process."});
}

}  // namespace

void QualifyScopeClasses(const boost::python::object& module) {
  namespace bp = boost::python;
  const bp::object module_name = module.attr("__name__");
  bp::list names = bp::dict(module.attr("__dict__")).keys();
  for (bp::ssize_t i = 0; i < bp::len(names); ++i) {
    bp::object scope_name = names[i];
    bp::object scope = module.attr(scope_name);
    if (!PyType_Check(scope.ptr()) || scope.attr("__module__") != module_name) continue;
    DocumentSpecialMethods(scope);
    bp::list members = bp::dict(scope.attr("__dict__")).keys();
    for (bp::ssize_t j = 0; j < bp::len(members); ++j) {
      bp::object member = bp::getattr(scope, members[j]);
      if (!PyType_Check(member.ptr()) || member.attr("__module__") != module_name) continue;
      bp::str qualname(member.attr("__qualname__"));
      if (qualname.find(".") >= 0) continue;
      member.attr("__qualname__") = bp::str(scope_name) + "." + qualname;
      DocumentSpecialMethods(member);
    }
  }
}

}  // namespace PyBind
