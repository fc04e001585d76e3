#include "pybind/runtime/conversions.h"

#include <cstring>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/text.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

namespace bp = boost::python;

bp::object Own(PyObject* o) {
  if (o == nullptr) bp::throw_error_already_set();
  return bp::object(bp::handle<>(o));
}

// The bytes of a bytes object as a C string: an embedded NUL fails with the interpreter's error.
std::string CString(PyObject* bytes) {
  char* data = nullptr;
  if (PyBytes_AsStringAndSize(bytes, &data, nullptr) != 0) bp::throw_error_already_set();
  return std::string(data);
}

Common::Error LengthError(Common::LineTag tag, Common::WString text) {
  return Common::Error::CreateWithText(tag, kErrorLength, text);
}

}  // namespace

std::string ToUtf8String(const object& value) {
  object text = PyUnicode_Check(value.ptr()) ? value : Own(PyUnicode_FromEncodedObject(value.ptr(), "utf-8", "strict"));
  object bytes = Own(PyUnicode_AsUTF8String(text.ptr()));
  return CString(bytes.ptr());
}

std::string ToUtf8String(Common::LineTag tag, const object& value) {
  return ConvertPythonErrors(tag, [&] { return ToUtf8String(value); });
}

namespace {

// The UTF-16 of a str that holds no NUL and no surrogate code point, straight from its storage;
// false for any other str (the general path then fails it as it should).
bool FastStrToWString(PyObject* o, Common::WString& out) {
  if (!PyUnicode_Check(o) || PyUnicode_READY(o) != 0) return false;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
  const void* data = PyUnicode_DATA(o);
  switch (PyUnicode_KIND(o)) {
    case PyUnicode_1BYTE_KIND: {
      const auto* p = static_cast<const Py_UCS1*>(data);
      if (std::memchr(p, 0, static_cast<size_t>(n)) != nullptr) return false;
      out.assign(p, p + n);
      return true;
    }
    case PyUnicode_2BYTE_KIND: {
      const auto* p = static_cast<const Py_UCS2*>(data);
      for (Py_ssize_t i = 0; i < n; ++i)
        if (p[i] == 0 || (p[i] >= 0xD800 && p[i] <= 0xDFFF)) return false;
      out.assign(p, p + n);
      return true;
    }
    default: {
      const auto* p = static_cast<const Py_UCS4*>(data);
      out.clear();
      out.reserve(static_cast<size_t>(n) + 8);
      for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = p[i];
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x10000) {
          out.push_back(static_cast<Common::WChar>(c));
        } else {
          out.push_back(static_cast<Common::WChar>(0xD800 + ((c - 0x10000) >> 10)));
          out.push_back(static_cast<Common::WChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
      }
      return true;
    }
  }
}

}  // namespace

Common::WString ToWString(const object& value) {
  Common::WString fast;
  if (FastStrToWString(value.ptr(), fast)) return fast;
  const std::string utf8 = ToUtf8String(value);
  Common::WString wide;
  if (!Common::Utf8ToUtf16(wide, utf8.data(), utf8.size())) wide = Common::WidenBytes(utf8);
  return wide;
}

Common::WString ToWString(Common::LineTag tag, const object& value) {
  return ConvertPythonErrors(tag, [&] { return ToWString(value); });
}

std::string ToAsciiString(const object& value) {
  if (PyUnicode_Check(value.ptr())) return CString(Own(PyUnicode_AsASCIIString(value.ptr())).ptr());
  return CString(value.ptr());
}

std::string ToAsciiString(Common::LineTag tag, const object& value) {
  return ConvertPythonErrors(tag, [&] { return ToAsciiString(value); });
}

Common::WString ToWStringOrEmpty(PyObject* value) {
  if (value == nullptr) return Common::WString();
  return ToWString(object(bp::handle<>(bp::borrowed(value))));
}

object FromUtf8String(const std::string& text) {
  return Own(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
}

object FromWString(const Common::WString& text) {
  // Texts of code units below U+0100, most, are made in their one-byte form directly.
  char16_t bits = 0;
  for (const char16_t c : text) bits |= c;
  if (bits < 0x100) {
    const auto n = static_cast<Py_ssize_t>(text.size());
    PyObject* str = PyUnicode_New(n, bits < 0x80 ? 0x7F : 0xFF);
    if (str == nullptr) bp::throw_error_already_set();
    Py_UCS1* to = PyUnicode_1BYTE_DATA(str);
    for (Py_ssize_t i = 0; i < n; ++i) to[i] = static_cast<Py_UCS1>(text[static_cast<size_t>(i)]);
    return Own(str);
  }
  // Fixed byte order (the units are little-endian in memory here), so a leading U+FEFF or
  // U+FFFE is a character and never a byte-order mark.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UTF-16 units are decoded as little-endian");
  int byteorder = -1;
  return Own(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                   static_cast<Py_ssize_t>(text.size() * sizeof(Common::WChar)), "strict",
                                   &byteorder));
}

object FromAsciiString(const std::string& text) {
  return Own(PyUnicode_DecodeASCII(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
}

object ToStr(const object& value) { return Own(PyObject_Str(value.ptr())); }

object FromFrozenSet(const object& items) { return Own(PyFrozenSet_New(items.ptr())); }

object None() { return object(); }
object FromBool(bool value) { return object(bp::handle<>(bp::borrowed(value ? Py_True : Py_False))); }
object FromDouble(double value) { return Own(PyFloat_FromDouble(value)); }
object FromInt64(int64_t value) { return Own(PyLong_FromLongLong(value)); }
object FromUInt64(uint64_t value) { return Own(PyLong_FromUnsignedLongLong(value)); }

object FromBytes(const void* data, size_t size) {
  if (size == 0) return Own(PyBytes_FromStringAndSize(nullptr, 0));
  return Own(PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(size)));
}

uint32_t SecondsToMilliseconds(Common::LineTag tag, const object& value) {
  const double ms = ExtractDouble(tag, value) * 1000.0;
  // Written so that NaN fails too.
  if (!(ms >= 0.0 && ms <= 4294967295.0))
    throw Common::Error::CreateWithText(tag, kErrorInvalidArgument,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
  return static_cast<uint32_t>(ms);
}

std::vector<uint8_t> BytesToBlob(const object& value) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(value.ptr(), &data, &size) != 0) bp::throw_error_already_set();
  return std::vector<uint8_t>(data, data + size);
}

std::vector<uint8_t> BytesToBlob(Common::LineTag tag, const object& value) {
  return ConvertPythonErrors(tag, [&] { return BytesToBlob(value); });
}

uint32_t Length(Common::LineTag tag, const object& value) {
  return ConvertPythonErrors(tag, [&] {
    const Py_ssize_t n = PyObject_Size(value.ptr());
    if (n < 0 || PyErr_Occurred()) bp::throw_error_already_set();
    return static_cast<uint32_t>(n);
  });
}

uint32_t CheckLengthEqual(Common::LineTag tag, const object& value, uint32_t expected) {
  const uint32_t n = Length(tag, value);
  if (n != expected)
    throw LengthError(tag, FormatMessage(Common::Msg::PyLengthEqual,
                                         {Common::DecimalWText(expected), Common::DecimalWText(n)}));
  return n;
}

uint32_t CheckLengthAtLeast(Common::LineTag tag, const object& value, uint32_t min) {
  const uint32_t n = Length(tag, value);
  if (n < min)
    throw LengthError(tag,
                      FormatMessage(Common::Msg::PyLengthAtLeast, {Common::DecimalWText(min), Common::DecimalWText(n)}));
  return n;
}

uint32_t CheckLengthAtMost(Common::LineTag tag, const object& value, uint32_t max) {
  const uint32_t n = Length(tag, value);
  if (n > max)
    throw LengthError(tag,
                      FormatMessage(Common::Msg::PyLengthAtMost, {Common::DecimalWText(max), Common::DecimalWText(n)}));
  return n;
}

uint32_t CheckLengthRange(Common::LineTag tag, const object& value, uint32_t min, uint32_t max) {
  const uint32_t n = Length(tag, value);
  if (n < min || n > max)
    throw LengthError(tag, FormatMessage(Common::Msg::PyLengthRange, {Common::DecimalWText(min),
                                                                       Common::DecimalWText(max),
                                                                       Common::DecimalWText(n)}));
  return n;
}

namespace {

template <class Key, class Convert>
std::map<Key, object> DictToMap(Common::LineTag tag, const object& dict, Convert convert) {
  return ConvertPythonErrors(tag, [&] {
    std::map<Key, object> out;
    object keys = Own(PyMapping_Keys(dict.ptr()));
    const Py_ssize_t n = PyObject_Size(keys.ptr());
    if (n < 0) bp::throw_error_already_set();
    for (Py_ssize_t i = 0; i < n; ++i) {
      object key = Own(PySequence_GetItem(keys.ptr(), i));
      object item = Own(PyObject_GetItem(dict.ptr(), key.ptr()));
      out[convert(key)] = item;
    }
    return out;
  });
}

}  // namespace

std::map<Common::WString, object> DictToWStringMap(Common::LineTag tag, const object& dict) {
  return DictToMap<Common::WString>(tag, dict, [](const object& key) { return ToWString(key); });
}

std::map<std::string, object> DictToAsciiMap(Common::LineTag tag, const object& dict) {
  return DictToMap<std::string>(tag, dict, [](const object& key) { return ToAsciiString(key); });
}

bool HasCallableAttr(Common::LineTag tag, const object& value, const char* name) {
  return ConvertPythonErrors(tag, [&] {
    PyObject* attr = PyObject_GetAttrString(value.ptr(), name);
    if (attr == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) bp::throw_error_already_set();
      PyErr_Clear();
      return false;
    }
    const bool callable = PyCallable_Check(attr) != 0;
    Py_DECREF(attr);
    return callable;
  });
}

Common::Error MakeUnexpectedTypeError(Common::LineTag tag, const object& value) {
  const char* name = Py_TYPE(value.ptr())->tp_name;
  return Common::Error::CreateWithText(
      tag, kErrorUnexpectedType,
      FormatMessage(Common::Msg::PyUnexpectedType, {Common::FromUtf8(name != nullptr ? name : "<unknown>")}));
}

void ThrowNoTypeInfo(Common::LineTag tag, const char* type_name) {
  throw Common::Error::CreateWithText(tag, kErrorNoTypeInfo,
                                      FormatMessage(Common::Msg::PyNoTypeInfo, {Common::WidenBytes(type_name)}));
}

}  // namespace PyBind
