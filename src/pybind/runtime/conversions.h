// Conversions between Python objects and native values used by every binding.
//
// A conversion that takes a site code turns a Python error raised while converting into a
// Common::Error of module 0x01FA (code 0x01FA0002, field "pyerr" 2) and throws it, with the
// interpreter's error indicator cleared. The raw forms without a site code leave the Python error
// set and throw boost::python::error_already_set. All functions need the interpreter lock.
#ifndef VELRUN_PYBIND_RUNTIME_CONVERSIONS_H_
#define VELRUN_PYBIND_RUNTIME_CONVERSIONS_H_

#include <Python.h>

#include <boost/python/errors.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/object.hpp>
#include <boost/python/type_id.hpp>
#include <boost/python/converter/registry.hpp>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <type_traits>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/types.h"
#include "pybind/runtime/error_translation.h"
#include "pycommon/python_errors.h"

namespace PyBind {

using boost::python::object;

// Runs `f`; a Python error it raises (boost::python::error_already_set) becomes the error of site
// `tag`, pyerr 2.
template <class F>
auto ConvertPythonErrors(Common::LineTag tag, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const boost::python::error_already_set&) {
    throw ErrorFromCurrentPythonException(tag, kPyErrCall);
  }
}

// Type tests; never fail.
inline bool IsNone(PyObject* o) { return o == Py_None; }
inline bool IsTrue(PyObject* o) { return o == Py_True; }
inline bool IsFalse(PyObject* o) { return o == Py_False; }
inline bool IsInt(PyObject* o) { return PyLong_Check(o); }
inline bool IsFloat(PyObject* o) { return PyFloat_CheckExact(o); }
inline bool IsTuple(PyObject* o) { return PyTuple_CheckExact(o); }
inline bool IsList(PyObject* o) { return PyList_CheckExact(o); }
inline bool IsDict(PyObject* o) { return PyDict_CheckExact(o); }
inline bool IsText(PyObject* o) { return PyUnicode_Check(o) || PyBytes_Check(o); }

// Text from Python. ToUtf8String takes a str as it is and decodes anything else as UTF-8 (bytes
// and other buffers); ToWString decodes that text to UTF-16; ToAsciiString encodes a str as
// ASCII and takes bytes byte for byte. An embedded NUL fails.
std::string ToUtf8String(const object& value);
std::string ToUtf8String(Common::LineTag tag, const object& value);
Common::WString ToWString(const object& value);
Common::WString ToWString(Common::LineTag tag, const object& value);
std::string ToAsciiString(const object& value);
std::string ToAsciiString(Common::LineTag tag, const object& value);
// Null gives the empty text; else as the raw ToWString.
Common::WString ToWStringOrEmpty(PyObject* value);

// Text to Python (raw). FromWString decodes UTF-16 in fixed little-endian order: a leading
// U+FEFF or U+FFFE is kept as a character; an unpaired surrogate raises UnicodeDecodeError.
object FromUtf8String(const std::string& text);
object FromWString(const Common::WString& text);
object FromAsciiString(const std::string& text);
object ToStr(const object& value);

// Other values to Python (new objects).
object None();
object FromBool(bool value);
object FromDouble(double value);
object FromInt64(int64_t value);
object FromUInt64(uint64_t value);
inline object FromInt8(int8_t v) { return FromInt64(v); }
inline object FromUInt8(uint8_t v) { return FromInt64(v); }
inline object FromInt16(int16_t v) { return FromInt64(v); }
inline object FromUInt16(uint16_t v) { return FromInt64(v); }
inline object FromInt32(int32_t v) { return FromInt64(v); }
inline object FromUInt32(uint32_t v) { return FromInt64(v); }
object FromBytes(const void* data, size_t size);
// A frozenset of the items of an iterable.
object FromFrozenSet(const object& items);
inline object FromBlob(const std::vector<uint8_t>& bytes) { return FromBytes(bytes.data(), bytes.size()); }

// A Python int (bool included) as T (raw): another object raises TypeError, a value out of T's
// range OverflowError (boost::python::error_already_set).
template <class T>
T IntegerFromPython(PyObject* o) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "integers only");
  if (!PyLong_Check(o)) {
    PyErr_Format(PyExc_TypeError, "an integer is required, not '%.200s'", Py_TYPE(o)->tp_name);
    boost::python::throw_error_already_set();
  }
  if constexpr (std::is_signed_v<T>) {
    const long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) boost::python::throw_error_already_set();
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
      PyErr_Format(PyExc_OverflowError, "%lld is out of the range of the integer type", v);
      boost::python::throw_error_already_set();
    }
    return static_cast<T>(v);
  } else {
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) boost::python::throw_error_already_set();
    if (v > std::numeric_limits<T>::max()) {
      PyErr_Format(PyExc_OverflowError, "%llu is out of the range of the integer type", v);
      boost::python::throw_error_already_set();
    }
    return static_cast<T>(v);
  }
}

// 0x01FA002E "Object of unexpected type '<type name>' is given." (returned, not thrown).
Common::Error MakeUnexpectedTypeError(Common::LineTag tag, const object& value);

// The conversion to T (bool, double, the integer types, the classes of the binding library): a
// value out of T's range or of another type fails.
template <class T>
T ExtractOrThrow(Common::LineTag tag, const object& value) {
  try {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      return IntegerFromPython<T>(value.ptr());
    } else {
      if constexpr (std::is_same_v<T, double>) {
        if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
      }
      // A value no converter takes is an unexpected type (the library's own error names C++ types).
      boost::python::extract<T> extracted(value);
      if (!extracted.check()) throw MakeUnexpectedTypeError(tag, value);
      return extracted();
    }
  } catch (const boost::python::error_already_set&) {
    throw ErrorFromCurrentPythonException(tag, kPyErrCall);
  } catch (const std::exception& e) {
    throw MakeCppExceptionError(tag, kPyErrCall, e.what());
  }
}
inline double ExtractDouble(Common::LineTag tag, const object& value) { return ExtractOrThrow<double>(tag, value); }

// A time-out in seconds as whole milliseconds, truncated; below 0, above 4294967295 ms and NaN
// fail with 0x01FA0004.
uint32_t SecondsToMilliseconds(Common::LineTag tag, const object& value);

// The content of a bytes object (or subclass).
std::vector<uint8_t> BytesToBlob(const object& value);
std::vector<uint8_t> BytesToBlob(Common::LineTag tag, const object& value);

// len(value).
uint32_t Length(Common::LineTag tag, const object& value);
// The length, or 0x01FA0003 unless it satisfies the bound.
uint32_t CheckLengthEqual(Common::LineTag tag, const object& value, uint32_t expected);
uint32_t CheckLengthAtLeast(Common::LineTag tag, const object& value, uint32_t min);
uint32_t CheckLengthAtMost(Common::LineTag tag, const object& value, uint32_t max);
uint32_t CheckLengthRange(Common::LineTag tag, const object& value, uint32_t min, uint32_t max);

// The items of a dict with their keys converted by the raw ToWString or ToAsciiString; a later
// key that converts to the same text replaces the earlier one.
std::map<Common::WString, object> DictToWStringMap(Common::LineTag tag, const object& dict);
std::map<std::string, object> DictToAsciiMap(Common::LineTag tag, const object& dict);

// Whether `value` has a callable attribute `name`; an AttributeError gives false.
bool HasCallableAttr(Common::LineTag tag, const object& value, const char* name);

// Throws 0x01FA000B "Cannot fetch runtime type info for '<type>'.".
[[noreturn]] void ThrowNoTypeInfo(Common::LineTag tag, const char* type_name);

// The Python class registered for T (borrowed), or 0x01FA000B.
template <class T>
PyObject* GetRegisteredClass(Common::LineTag tag) {
  const boost::python::converter::registration* r =
      boost::python::converter::registry::query(boost::python::type_id<T>());
  if (r == nullptr || r->m_class_object == nullptr) ThrowNoTypeInfo(tag, boost::python::type_id<T>().name());
  return reinterpret_cast<PyObject*>(r->m_class_object);
}

// Whether `value` is an instance of the class registered for T or of a subclass. The class is
// looked up once per T; a failed look-up (0x01FA000B) is tried again at the next call.
template <class T>
bool IsInstanceOfRegistered(Common::LineTag tag, const object& value) {
  static PyObject* cls = nullptr;  // borrowed: the registry keeps the class alive
  if (cls == nullptr) cls = GetRegisteredClass<T>(tag);
  return PyObject_TypeCheck(value.ptr(), reinterpret_cast<PyTypeObject*>(cls));
}

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_CONVERSIONS_H_
