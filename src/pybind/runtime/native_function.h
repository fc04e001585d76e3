// The module's functions and methods as CPython builtins: entry points on CPython's fast call
// convention, which Python describes like its own (help() and inspect.signature show the named
// parameters, the docstring is one line saying what the entry point does).
//
//   const ArgParse::Signature& GetSignature();  // declared once
//   PyObject* Get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
//   DefMethod<&Get>(queue_class, "get", {GetSignature().Parameters(), "Take the next message ..."});
//   DefMethod<Method<&IsArray>>(unit_class, "is_array", {"", "Whether the unit holds an array."});
//
// Every entry point runs with the interpreter lock held; a C++ exception leaving it becomes the
// Python exception the binding library's translators make of it (a Common::Error becomes
// velrun.Exception). Registration runs once, at import.
#ifndef VELRUN_PYBIND_RUNTIME_NATIVE_FUNCTION_H_
#define VELRUN_PYBIND_RUNTIME_NATIVE_FUNCTION_H_

#include <Python.h>

#include <boost/python/dict.hpp>
#include <boost/python/errors.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/instance_holder.hpp>
#include <boost/python/object.hpp>
#include <boost/python/object/instance.hpp>
#include <boost/python/object/pointer_holder.hpp>
#include <boost/python/tuple.hpp>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"

namespace PyBind {

// self (the instance, or null for a static function), the positional arguments and their count,
// the keyword names (a tuple, or null) whose values follow the positional arguments.
using FastFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// What help() shows: the parameters as a def statement writes them (without self), and a one-line
// summary.
struct FunctionHelp {
  std::string parameters;
  std::string summary;
};

namespace detail {

// How the errors of a registered function name it and its positional parameters: "Guid.__eq__",
// {"value"}. Set by its first registration.
struct CallInfo {
  std::string callable;
  std::vector<std::string> parameters;
};

// The one CallInfo of function F.
template <FastFunction F>
CallInfo& InfoOf() {
  static CallInfo info;
  return info;
}

// Fills `info` (unless an earlier registration did) from the owner's name and the help's parameters.
void SetCallInfo(CallInfo& info, PyObject* owner, const char* name, const FunctionHelp& help);

template <FastFunction F>
PyObject* Guarded(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    return F(self, args, nargs, kwnames);
  } catch (...) {
    boost::python::handle_exception();
    return nullptr;
  }
}

void AddMethod(PyObject* cls, const char* name, FastFunction function, const FunctionHelp& help);
void AddStaticFunction(PyObject* scope, const char* name, FastFunction function, const FunctionHelp& help);
void AddProperty(PyObject* cls, const char* name, FastFunction getter, const std::string& summary);

}  // namespace detail

// A method of `cls` (a method descriptor; "__init__" and the other special names included).
template <FastFunction F>
void DefMethod(const boost::python::object& cls, const char* name, const FunctionHelp& help) {
  detail::SetCallInfo(detail::InfoOf<F>(), cls.ptr(), name, help);
  detail::AddMethod(cls.ptr(), name, &detail::Guarded<F>, help);
}

// A static function of a scope class (or of any class).
template <FastFunction F>
void DefStatic(const boost::python::object& scope, const char* name, const FunctionHelp& help) {
  detail::SetCallInfo(detail::InfoOf<F>(), scope.ptr(), name, help);
  detail::AddStaticFunction(scope.ptr(), name, &detail::Guarded<F>, help);
}

// A read-only property of `cls`; the getter is called with the instance and no arguments.
template <FastFunction F>
void DefProperty(const boost::python::object& cls, const char* name, const std::string& summary) {
  detail::AddProperty(cls.ptr(), name, &detail::Guarded<F>, summary);
}

// Throws the call's error 0x01FA000A (a TypeError naming `callable`, "Guid") unless the call has
// `count` positional arguments and no keywords.
void CheckPositionalCall(const std::string& callable, Py_ssize_t nargs, PyObject* kwnames, Py_ssize_t count);

namespace detail {

// "a velrun.dml.ViewSpec": the Python class the binding library registered for `type`.
std::string RegisteredClassTakes(boost::python::type_info type);
// "an int from 0 to 4294967295".
std::string IntegerTakes(long long min, unsigned long long max);

}  // namespace detail

// ---- Typed adapters ----

namespace detail {

// Throws 0x01FA002E "Object of unexpected type '<type>' is given.".
[[noreturn]] void ThrowUnexpectedType(PyObject* value);

// The argument error of parameter `index` of `info`'s function given `given`.
Common::Error ArgumentFailure(const CallInfo& info, size_t index, PyObject* given, const std::string& takes,
                              const Common::Error& cause);
// The same with the pending Python error as the cause.
Common::Error PythonArgumentFailure(const CallInfo& info, size_t index, PyObject* given, const std::string& takes);

// The C++ value of one positional argument (or of the instance), and what the argument takes. A
// reference parameter must be one to a class of the binding library, which refers into the Python
// object itself. A value of another type throws 0x01FA002E naming its type; an int out of range
// raises OverflowError.
template <class T, class Enable = void>
struct ArgumentOf {
  // A class of the binding library by reference refers into the Python object; the rest is copied.
  using Result = std::conditional_t<std::is_reference_v<T> && std::is_class_v<std::remove_reference_t<T>>, T,
                                    std::decay_t<T>>;
  static Result From(PyObject* o) {
    boost::python::extract<T> value(o);
    if (!value.check()) ThrowUnexpectedType(o);
    return value();
  }
  static std::string Takes() {
    using Class = std::remove_cv_t<std::remove_reference_t<T>>;
    return RegisteredClassTakes(boost::python::type_id<Class>());
  }
};

template <class T>
struct ArgumentOf<T, std::enable_if_t<std::is_same_v<std::decay_t<T>, boost::python::object>>> {
  static boost::python::object From(PyObject* o) {
    return boost::python::object(boost::python::handle<>(boost::python::borrowed(o)));
  }
  static std::string Takes() { return "any object"; }
};

// tuple, dict, list, str: the argument itself, when it is one.
template <class T>
struct ArgumentOf<T, std::enable_if_t<std::is_base_of_v<boost::python::object, std::decay_t<T>> &&
                                      !std::is_same_v<std::decay_t<T>, boost::python::object>>> {
  static std::decay_t<T> From(PyObject* o) {
    using D = std::decay_t<T>;
    if (!boost::python::converter::object_manager_traits<D>::check(o)) ThrowUnexpectedType(o);
    return D(boost::python::detail::borrowed_reference(o));
  }
  static std::string Takes() {
    const PyTypeObject* type = boost::python::converter::object_manager_traits<std::decay_t<T>>::get_pytype();
    return std::string("a ") + (type != nullptr ? type->tp_name : "value");
  }
};

template <class T>
struct ArgumentOf<T, std::enable_if_t<std::is_same_v<std::decay_t<T>, std::string>>> {
  static std::string From(PyObject* o) {
    if (!PyUnicode_Check(o)) ThrowUnexpectedType(o);
    return boost::python::extract<std::string>(o)();
  }
  static std::string Takes() { return "a str"; }
};

template <class T>
struct ArgumentOf<T, std::enable_if_t<std::is_integral_v<std::decay_t<T>> && !std::is_same_v<std::decay_t<T>, bool>>> {
  using D = std::decay_t<T>;
  static D From(PyObject* o) { return IntegerFromPython<D>(o); }
  static std::string Takes() { return IntegerTakes(std::numeric_limits<D>::min(), std::numeric_limits<D>::max()); }
};

// Argument `index` of a call of `info`'s function; a failure is the call's argument error.
template <class A>
decltype(ArgumentOf<A>::From(nullptr)) ArgumentAt(const CallInfo& info, size_t index, PyObject* o) {
  try {
    return ArgumentOf<A>::From(o);
  } catch (const boost::python::error_already_set&) {
    throw PythonArgumentFailure(info, index, o, ArgumentOf<A>::Takes());
  } catch (const Common::Error& error) {
    throw ArgumentFailure(info, index, o, ArgumentOf<A>::Takes(), error);
  }
}

template <class R>
PyObject* ResultOf(R&& result) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, boost::python::object>) {
    return boost::python::incref(result.ptr());
  } else if constexpr (std::is_same_v<D, bool>) {
    return PyBool_FromLong(result ? 1 : 0);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return PyLong_FromLongLong(result);
  } else if constexpr (std::is_integral_v<D>) {
    return PyLong_FromUnsignedLongLong(result);
  } else {
    return boost::python::incref(boost::python::object(std::forward<R>(result)).ptr());
  }
}

template <auto F, class Signature = decltype(F)>
struct Adapter;

template <auto F, class R, class... A>
struct Adapter<F, R (*)(A...)> {
  template <size_t... I>
  static PyObject* Call(PyObject* const* args, std::index_sequence<I...>) {
    [[maybe_unused]] const CallInfo& info = InfoOf<&Function>();
    if constexpr (std::is_void_v<R>) {
      F(ArgumentAt<A>(info, I, args[I])...);
      Py_RETURN_NONE;
    } else {
      return ResultOf(F(ArgumentAt<A>(info, I, args[I])...));
    }
  }
  static PyObject* Function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    CheckPositionalCall(InfoOf<&Function>().callable, nargs, kwnames, sizeof...(A));
    return Call(args, std::index_sequence_for<A...>());
  }
};

template <auto F, class Signature = decltype(F)>
struct MethodAdapter;

template <auto F, class R, class Self, class... A>
struct MethodAdapter<F, R (*)(Self, A...)> {
  template <size_t... I>
  static PyObject* Call(PyObject* self, PyObject* const* args, std::index_sequence<I...>) {
    [[maybe_unused]] const CallInfo& info = InfoOf<&Method>();
    auto&& instance = ArgumentOf<Self>::From(self);
    if constexpr (std::is_void_v<R>) {
      F(instance, ArgumentAt<A>(info, I, args[I])...);
      Py_RETURN_NONE;
    } else {
      return ResultOf(F(instance, ArgumentAt<A>(info, I, args[I])...));
    }
  }
  static PyObject* Method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    CheckPositionalCall(InfoOf<&Method>().callable, nargs, kwnames, sizeof...(A));
    return Call(self, args, std::index_sequence_for<A...>());
  }
};

}  // namespace detail

// A static function from a C++ function of positional parameters: bp::object parameters take the
// argument as it is, integers must be ints of their range, others go through the binding library's
// conversion. The result is converted likewise (void gives None).
template <auto F>
constexpr FastFunction Function = &detail::Adapter<F>::Function;

// The same for a method whose first parameter is the instance (a reference to the class's C++ type).
template <auto F>
constexpr FastFunction Method = &detail::MethodAdapter<F>::Method;

// An entry point written for the binding library's raw_function: (args, kwargs), the instance of a
// method being args[0]. Its parameters are parsed per call; help() shows what DefMethod is given.
using RawEntry = boost::python::object (*)(const boost::python::tuple& args, const boost::python::dict& kwargs);

namespace detail {

PyObject* CallRaw(RawEntry entry, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace detail

template <RawEntry F>
PyObject* Raw(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return detail::CallRaw(F, self, args, nargs, kwnames);
}

// ---- Constructors ----

// Gives the instance `self` of a class of the binding library the C++ object it wraps.
template <class T>
void InstallHolder(PyObject* self, std::shared_ptr<T> value) {
  using Holder = boost::python::objects::pointer_holder<std::shared_ptr<T>, T>;
  using Instance = boost::python::objects::instance<>;
  void* memory = Holder::allocate(self, offsetof(Instance, storage), sizeof(Holder));
  try {
    (new (memory) Holder(std::move(value)))->install(self);
  } catch (...) {
    Holder::deallocate(self, memory);
    throw;
  }
}

namespace detail {

template <auto Make>
PyObject* Constructor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  InstallHolder(self, Make(args, nargs, kwnames));
  Py_RETURN_NONE;
}

// A new instance of `type` (a class of the binding library, exactly) wrapping `value`: what the
// library's instance creation does, without its look-up of the class by the value's C++ type.
template <class T>
PyObject* NewInstance(PyTypeObject* type, std::shared_ptr<T> value) {
  if (value == nullptr) Py_RETURN_NONE;  // as the library converts a null pointer
  using Holder = boost::python::objects::pointer_holder<std::shared_ptr<T>, T>;
  constexpr size_t kRoom = boost::python::objects::additional_instance_size<Holder>::value;
  PyObject* self = type->tp_alloc(type, kRoom);
  if (self == nullptr) boost::python::throw_error_already_set();
  // Free room behind the instance is marked by a negative size, as the library's __new__ does.
  Py_SET_SIZE(reinterpret_cast<PyVarObject*>(self),
              -static_cast<Py_ssize_t>(offsetof(boost::python::objects::instance<>, storage) + kRoom));
  try {
    InstallHolder(self, std::move(value));
  } catch (...) {
    Py_DECREF(self);
    throw;
  }
  return self;
}

template <auto Make>
PyObject* ConstructExact(PyObject* type, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  try {
    return NewInstance(reinterpret_cast<PyTypeObject*>(type), Make(args, PyVectorcall_NARGS(nargsf), kwnames));
  } catch (...) {
    boost::python::handle_exception();
    return nullptr;
  }
}

}  // namespace detail

// "__init__" from a factory std::shared_ptr<T> Make(PyObject* const* args, Py_ssize_t nargs,
// PyObject* kwnames), T being the class's C++ type. Calls of the class itself (not of a Python
// subclass, which runs __new__ and __init__) go straight to the factory, by the class's
// vectorcall slot.
template <auto Make>
void DefConstructor(const boost::python::object& cls, const FunctionHelp& help) {
  DefMethod<&detail::Constructor<Make>>(cls, "__init__", help);
  reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_vectorcall = &detail::ConstructExact<Make>;
}

namespace detail {

PyObject* ReturnSelf(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

template <class T>
bool CloseOnExit(T& self, const boost::python::object&, const boost::python::object&, const boost::python::object&) {
  self.Close();
  return false;  // an exception of the block goes on
}

}  // namespace detail

// `with` for a class whose C++ type T has Close(): __enter__ gives the instance, __exit__ closes it
// at the end of the block. The summaries say what the two give ("The connection itself.").
template <class T>
void DefClosingContext(const boost::python::object& cls, const char* enter_summary, const char* exit_summary) {
  DefMethod<&detail::ReturnSelf>(cls, "__enter__", {"", enter_summary});
  DefMethod<Method<&detail::CloseOnExit<T>>>(cls, "__exit__", {"exc_type, exc, traceback, /", exit_summary});
}

// Names the classes defined in the scope classes of `module` by their scope ("common.Error"), so
// that repr shows velrun.common.Error, and documents what the binding library left undocumented in
// them and in the scopes: __init__ of classes scripts do not construct (RuntimeError, as before)
// and __reduce__ (pickling is refused with TypeError).
void QualifyScopeClasses(const boost::python::object& module);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_NATIVE_FUNCTION_H_
