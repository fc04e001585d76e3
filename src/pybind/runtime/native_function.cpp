#include "pybind/runtime/native_function.h"

#include <boost/python/dict.hpp>
#include <boost/python/list.hpp>
#include <boost/python/str.hpp>
#include <cctype>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/text.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/native_function.cpp");
}  // namespace

namespace detail {
namespace {

namespace bp = boost::python;

// The name a script calls `owner`'s attribute by: "Guid.__eq__", "dml.get_object_key".
std::string OwnerName(PyObject* owner) {
  PyObject* name = PyObject_GetAttrString(owner, "__name__");
  std::string text;
  if (name != nullptr && PyUnicode_Check(name)) {
    if (const char* utf8 = PyUnicode_AsUTF8(name)) text = utf8;
  }
  Py_XDECREF(name);
  PyErr_Clear();
  return text;
}

// The names of the positional parameters of a def statement's list: "value, /" gives {"value"}.
std::vector<std::string> PositionalNames(const std::string& parameters) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= parameters.size()) {
    size_t end = parameters.find(',', start);
    if (end == std::string::npos) end = parameters.size();
    std::string part = parameters.substr(start, end - start);
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    if (part.empty() || part[0] == '*') break;  // keyword-only from here
    if (part != "/") names.push_back(part.substr(0, part.find('=')));
    start = end + 1;
  }
  return names;
}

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

void SetCallInfo(CallInfo& info, PyObject* owner, const char* name, const FunctionHelp& help) {
  if (!info.callable.empty()) return;
  const std::string owner_name = OwnerName(owner);
  // A scope ("common") is no class a script names: its functions go by their own names.
  const bool scope = owner_name.empty() || std::islower(static_cast<unsigned char>(owner_name[0])) != 0;
  info.callable = scope ? std::string(name) : owner_name + "." + name;
  if (std::string(name) == "__init__") info.callable = owner_name;
  info.parameters = PositionalNames(help.parameters);
}

std::string RegisteredClassTakes(bp::type_info type) {
  const bp::converter::registration* r = bp::converter::registry::query(type);
  if (r == nullptr || r->m_class_object == nullptr) return "an object of this module";
  PyObject* cls = reinterpret_cast<PyObject*>(r->m_class_object);
  PyObject* qualname = PyObject_GetAttrString(cls, "__qualname__");
  std::string text = "a velrun.";
  if (qualname != nullptr && PyUnicode_Check(qualname)) {
    if (const char* utf8 = PyUnicode_AsUTF8(qualname)) text += utf8;
  }
  Py_XDECREF(qualname);
  PyErr_Clear();
  return text;
}

std::string IntegerTakes(long long min, unsigned long long max) {
  return "an int from " + std::to_string(min) + " to " + std::to_string(max);
}

void ThrowUnexpectedType(PyObject* value) {
  throw MakeUnexpectedTypeError(VELRUN_TAG(1), bp::object(bp::handle<>(bp::borrowed(value))));
}

Common::Error ArgumentFailure(const CallInfo& info, size_t index, PyObject* given, const std::string& takes,
                              const Common::Error& cause) {
  const std::string argument =
      index < info.parameters.size() ? info.parameters[index] : "#" + Common::DecimalText(index + 1);
  return ArgParse::MakeArgumentError(VELRUN_TAG(2), info.callable, argument, takes, given, cause);
}

Common::Error PythonArgumentFailure(const CallInfo& info, size_t index, PyObject* given, const std::string& takes) {
  return ArgumentFailure(info, index, given, takes, ErrorFromCurrentPythonException(VELRUN_TAG(3), kPyErrCall));
}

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

void CheckPositionalCall(const std::string& callable, Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t count) {
  namespace Msg = Common::Msg;
  const Common::WString name = Common::FromUtf8(callable);
  if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, 0);
    const char* text = PyUnicode_Check(keyword) ? PyUnicode_AsUTF8(keyword) : nullptr;
    if (text == nullptr) PyErr_Clear();
    throw ArgParse::MakeCallShapeError(
        VELRUN_TAG(4), FormatMessage(Msg::PyArgCallUnexpectedKeyword,
                                     {name, Common::FromUtf8(text != nullptr ? text : "?"),
                                      Common::CatalogueText(Msg::PyArgCallNoKeywords)}));
  }
  if (nargs != count) {
    const Common::WString given = Common::DecimalWText(static_cast<uint64_t>(nargs));
    if (count == 0)
      throw ArgParse::MakeCallShapeError(VELRUN_TAG(5), FormatMessage(Msg::PyArgCallNoPositional, {name, given}));
    if (count == 1)
      throw ArgParse::MakeCallShapeError(VELRUN_TAG(6), FormatMessage(Msg::PyArgCallOnePositional, {name, given}));
    throw ArgParse::MakeCallShapeError(
        VELRUN_TAG(7), FormatMessage(Msg::PyArgCallPositionalCount,
                                     {name, Common::DecimalWText(static_cast<uint64_t>(count)), given}));
  }
}

PyObject* detail::ReturnSelf(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  CheckPositionalCall(std::string(Py_TYPE(self)->tp_name) + ".__enter__", nargs, kwnames, 0);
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
