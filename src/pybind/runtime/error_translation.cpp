#include "pybind/runtime/error_translation.h"

#include <frameobject.h>

#include <boost/python/exception_translator.hpp>
#include <boost/python/object.hpp>
#include <boost/python/tuple.hpp>

#include "async/errors.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/runtime.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/error_translation.cpp");

namespace bp = boost::python;

// Holds references to the classes that are never released (see RegisterErrorTranslator).
struct ErrorTranslator {
  ExceptionClasses classes;
  void operator()(const Common::Error& error) const { TranslateErrorToPython(classes, error); }
};

// A subclass of velrun.Exception and of `base`, named velrun.`name`.
PyObject* NewArgumentExceptionClass(const char* name, PyObject* exception_class, PyObject* base, const char* doc) {
  PyObject* bases = PyTuple_Pack(2, exception_class, base);
  if (bases == nullptr) bp::throw_error_already_set();
  PyObject* cls = PyErr_NewExceptionWithDoc(name, doc, bases, nullptr);
  Py_DECREF(bases);
  if (cls == nullptr) bp::throw_error_already_set();
  return cls;
}

// Records of the job framework that say only which job or step the failure below them came through:
// a job's description, and an error thrown out of an operation, a work item, a completion or a
// detached job.
bool IsJobWrapper(uint32_t code) {
  return code == Async::kErrorJobFailed || code == Async::kErrorOperationException ||
         code == Async::kErrorDetachedJobFailed || code == Async::kErrorWorkException ||
         code == Async::kErrorCompletionException;
}

// The fault a Python exception's class name tells, for the exceptions conversions raise.
ArgumentFault FaultOfPythonException(const char* name) {
  if (name == nullptr) return ArgumentFault::kNone;
  const std::string_view n(name);
  if (n == "TypeError" || n == "Boost.Python.ArgumentError") return ArgumentFault::kType;
  if (n == "ValueError" || n == "OverflowError" || n == "UnicodeEncodeError" || n == "UnicodeDecodeError" ||
      n == "UnicodeError")
    return ArgumentFault::kValue;
  return ArgumentFault::kNone;
}

ArgumentFault FaultOfName(const char* name) {
  if (name == nullptr) return ArgumentFault::kNone;
  const std::string_view n(name);
  if (n == "TypeError") return ArgumentFault::kType;
  if (n == "ValueError") return ArgumentFault::kValue;
  return ArgumentFault::kNone;
}

// The chain text for args[0]. A text that is not valid UTF-16 (a lone surrogate from damaged
// data) is shown with U+FFFD rather than losing the error behind a UnicodeDecodeError.
bp::object ChainText(const Common::Error& error) {
  const Common::WString text = Common::Error::ToText(error);
  int byteorder = -1;
  PyObject* str = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                        static_cast<Py_ssize_t>(text.size() * sizeof(Common::WChar)), "replace",
                                        &byteorder);
  if (str == nullptr) bp::throw_error_already_set();
  return bp::object(bp::handle<>(str));
}

// The file name of a code object as wide text; empty when it cannot be read.
Common::WString CodeFileName(PyCodeObject* code) {
  if (code == nullptr || code->co_filename == nullptr) return Common::WString();
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(code->co_filename, &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return Common::WString();
  }
  return Common::FromUtf8(std::string_view(utf8, static_cast<size_t>(size)));
}

// Bytes that stand for success: none, the version byte alone, or a first record of code 0 (where
// the reader stops). Any other bytes from which no record can be read are damaged.
bool IsSuccessForm(const uint8_t* form, size_t size) {
  if (size == 0) return true;
  if (form[0] != 0x01) return false;
  if (size == 1) return true;
  return size >= 13 && form[1] == 0 && form[2] == 0 && form[3] == 0 && form[4] == 0;
}

// The name of an exception's class: its type's, or the value's type name when `type` is no class.
std::string ExceptionName(PyObject* type, const std::string& value_type_name) {
  if (type != nullptr && PyType_Check(type)) {
    const char* name = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    if (name != nullptr) return name;
  }
  return value_type_name;
}

Common::Error InternalError(Common::LineTag tag, Common::Msg::Id id) {
  return MakeErrorWithTraceLevel(tag, Common::WString(Common::MessageCatalogue::Wide(id)));
}

}  // namespace

void TranslateErrorToPython(const ExceptionClasses& classes, const Common::Error& raised) {
  try {
    const Common::Error error = WithoutJobDescriptions(raised);
    PyObject* cls = classes.exception;
    switch (ArgumentFaultOf(error)) {
      case ArgumentFault::kType:
        cls = classes.type_error;
        break;
      case ArgumentFault::kValue:
        cls = classes.value_error;
        break;
      case ArgumentFault::kNone:
        break;
    }
    const std::vector<uint8_t> bytes = Common::Error::Serialize(error);
    bp::tuple args = bp::make_tuple(ChainText(error), FromBytes(bytes.data(), bytes.size()));
    PyErr_SetObject(cls, args.ptr());
  } catch (const bp::error_already_set&) {
    // The failure to build the arguments (memory) is the pending error.
  }
}

ExceptionClasses RegisterErrorTranslator(PyObject* exception_class) {
  ExceptionClasses classes{exception_class, nullptr, nullptr};
  classes.type_error = NewArgumentExceptionClass(
      "velrun.ArgumentTypeError", exception_class, PyExc_TypeError,
      "An argument of a call has a type the call does not take, or is missing or unknown (error 0x01FA000A).");
  classes.value_error = NewArgumentExceptionClass(
      "velrun.ArgumentValueError", exception_class, PyExc_ValueError,
      "An argument of a call has a value the call does not take (error 0x01FA000A).");
  Py_INCREF(exception_class);
  bp::register_exception_translator<Common::Error>(ErrorTranslator{classes});
  return classes;
}

ArgumentFault FaultOfChain(const Common::Error& error) {
  bool invalid = false;  // 0x01FA0004 seen: a refused value, unless a cause tells more
  for (Common::Error e = error; e.GetCode() != 0; e = e.GetCause()) {
    switch (e.GetCode()) {
      case kErrorSignature: {
        const ArgumentFault fault = FaultOfName(e.GetAnsiField("exception"));
        if (fault != ArgumentFault::kNone) return fault;
        break;
      }
      case kErrorParse:
      case kErrorUnexpectedType:
      case kErrorUnitCast:
      case kErrorNoUnitCoercion:
      case kErrorMalformedUnitCoercion:
        return ArgumentFault::kType;
      case kErrorLength:
      case kErrorGuidText:
      case kErrorRegistryTypeName:
      case kErrorIntegerType:
      case kErrorIntMode:
      case kErrorFlatType:
      case kErrorMalformedFlat:
        return ArgumentFault::kValue;
      case kErrorPython: {
        const ArgumentFault fault = FaultOfPythonException(e.GetAnsiField("exception"));
        if (fault != ArgumentFault::kNone) return fault;
        break;
      }
      case kErrorInvalidArgument:
        invalid = true;
        break;
      default:
        break;
    }
  }
  return invalid ? ArgumentFault::kValue : ArgumentFault::kNone;
}

ArgumentFault ArgumentFaultOf(const Common::Error& error) {
  switch (error.GetCode()) {
    case kErrorSignature:
    case kErrorInvalidViewSpec:
      return FaultOfChain(error);
    case kErrorInvalidArgument:
      return FaultOfChain(error.GetCause());
    case kErrorUnexpectedType:
    case kErrorUnitCast:
      return ArgumentFault::kType;
    case kErrorGuidText:
      return ArgumentFault::kValue;
    default:
      return ArgumentFault::kNone;
  }
}

const char* FaultName(ArgumentFault fault) { return fault == ArgumentFault::kType ? "TypeError" : "ValueError"; }

Common::Error WithoutJobDescriptions(const Common::Error& error) {
  Common::Error e = error;
  while (IsJobWrapper(e.GetCode()) && e.GetCause().GetCode() != 0) e = e.GetCause();
  return e;
}

bp::object ExceptionStr(const bp::object& self) {
  // The chain text of an exception raised by the module; an instance made by a script with other
  // arguments reads as Python's own exceptions do.
  bp::object args = self.attr("args");
  PyObject* first = PyTuple_Check(args.ptr()) && PyTuple_GET_SIZE(args.ptr()) >= 1 ? PyTuple_GET_ITEM(args.ptr(), 0)
                                                                                   : nullptr;
  if (first != nullptr && PyUnicode_Check(first)) return bp::object(bp::handle<>(bp::borrowed(first)));
  PyObject* text = reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_str(self.ptr());
  if (text == nullptr) bp::throw_error_already_set();
  return bp::object(bp::handle<>(text));
}

Common::Error ErrorFromBinaryObject(const bp::object& data) {
  if (data.is_none()) return Common::Error();
  char* bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0) bp::throw_error_already_set();
  const auto* form = reinterpret_cast<const uint8_t*>(bytes);
  Common::Error error = Common::Error::Deserialize(form, static_cast<size_t>(size));
  if (error.IsEmpty() && !IsSuccessForm(form, static_cast<size_t>(size))) {
    throw Common::Error::CreateWithText(VELRUN_TAG(1), kErrorInvalidArgument,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyErrorFormDamaged));
  }
  return error;
}

Common::Error ErrorFromPythonExceptionTriple(Common::LineTag tag, int64_t pyerr, PyObject* type, PyObject* value,
                                             PyObject* traceback) {
  if (type == nullptr) return InternalError(tag, Common::Msg::PyFetchTypeInfoFailed);
  if (PyErr_GivenExceptionMatches(type, PyExc_KeyboardInterrupt))
    return Common::Error::CreateWithText(tag, kErrorInterrupted,
                                         Common::MessageCatalogue::Wide(Common::Msg::PyLocalPeerShutdown));
  if (value == nullptr) return InternalError(tag, Common::Msg::PyFetchExceptionFailed);

  RuntimeHolder runtime(tag);
  if (PyErr_GivenExceptionMatches(type, runtime.GetExceptionClass().ptr())) {
    try {
      bp::object args = bp::object(bp::handle<>(bp::borrowed(value))).attr("args");
      return ErrorFromBinaryObject(args[1]);
    } catch (const bp::error_already_set&) {
      PyErr_Clear();
      return InternalError(tag, Common::Msg::PyExceptionReprFailed);
    } catch (const Common::Error&) {
      return InternalError(tag, Common::Msg::PyExceptionReprFailed);  // damaged bytes
    }
  }

  const char* type_name = Py_TYPE(value)->tp_name;
  const std::string name = type_name != nullptr ? type_name : "<unknown>";
  Common::WString text;
  try {
    text = ToWString(ToStr(bp::object(bp::handle<>(bp::borrowed(value)))));
  } catch (const bp::error_already_set&) {
    PyErr_Clear();
    return MakeErrorWithTraceLevel(tag, FormatMessage(Common::Msg::PyTypeReprFailed, {Common::FromUtf8(name)}));
  }
  if (text.empty()) text = Common::FromUtf8(name);
  if (traceback != nullptr && PyTraceBack_Check(traceback)) {
    const PythonCallStack stack = CallStackFromTraceback(traceback);
    return MakePythonExceptionError(tag, pyerr, text, ExceptionName(type, name), &stack);
  }
  return MakePythonExceptionError(tag, pyerr, text, ExceptionName(type, name), nullptr);
}

Common::Error ErrorFromCurrentPythonException(Common::LineTag tag, int64_t pyerr) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  bp::object type_ref(bp::handle<>(type != nullptr ? type : bp::incref(Py_None)));
  bp::object value_ref(bp::handle<>(value != nullptr ? value : bp::incref(Py_None)));
  bp::object traceback_ref(bp::handle<>(traceback != nullptr ? traceback : bp::incref(Py_None)));
  return ErrorFromPythonExceptionTriple(tag, pyerr, type_ref.ptr(), value_ref.ptr(), traceback_ref.ptr());
}

Common::Error ErrorFromHandledPythonException(Common::LineTag tag) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_GetExcInfo(&type, &value, &traceback);
  bp::handle<> type_ref(bp::allow_null(type));
  bp::handle<> value_ref(bp::allow_null(value));
  bp::handle<> traceback_ref(bp::allow_null(traceback));
  // No exception being handled reads as None everywhere, which is "no type".
  return ErrorFromPythonExceptionTriple(tag, kPyErrHandled, IsNone(type) ? nullptr : type, value, traceback);
}

Common::Error ErrorFromPythonTriple(Common::LineTag tag, PyObject* type, PyObject* value, PyObject* traceback) {
  return ErrorFromPythonExceptionTriple(tag, kPyErrHandled, type, value, traceback);
}

PythonCallStack GetPythonCallStack(Common::LineTag tag) {
  PyFrameObject* frame = PyEval_GetFrame();
  if (frame == nullptr)
    throw Common::Error::CreateWithText(tag, kErrorCallStackEmpty,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyCallStackEmpty));
  PythonCallStack stack;
  Py_INCREF(frame);
  while (frame != nullptr) {
    PyCodeObject* code = PyFrame_GetCode(frame);
    stack.Append(CodeFileName(code), static_cast<uint32_t>(PyFrame_GetLineNumber(frame)));
    Py_XDECREF(code);
    PyFrameObject* back = PyFrame_GetBack(frame);
    Py_DECREF(frame);
    frame = back;
  }
  return stack;
}

PythonCallStack CallStackFromTraceback(PyObject* traceback) {
  PythonCallStack stack;
  for (PyObject* tb = traceback; tb != nullptr && PyTraceBack_Check(tb);
       tb = reinterpret_cast<PyObject*>(reinterpret_cast<PyTracebackObject*>(tb)->tb_next)) {
    PyFrameObject* frame = reinterpret_cast<PyTracebackObject*>(tb)->tb_frame;
    PyCodeObject* code = frame != nullptr ? PyFrame_GetCode(frame) : nullptr;
    uint32_t line = 0;
    if (PyObject* lineno = PyObject_GetAttrString(tb, "tb_lineno")) {
      line = static_cast<uint32_t>(PyLong_AsUnsignedLongMask(lineno));
      Py_DECREF(lineno);
    }
    if (PyErr_Occurred()) PyErr_Clear();
    stack.Prepend(CodeFileName(code), line);
    Py_XDECREF(code);
  }
  return stack;
}

}  // namespace PyBind
