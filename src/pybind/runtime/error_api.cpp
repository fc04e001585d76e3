#include "pybind/runtime/error_api.h"

#include <Python.h>

#include <boost/python/class.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/scope.hpp>
#include <cstdio>

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/error_translation.h"
#include "pybind/runtime/native_function.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"
#include "pycommon/python_errors.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/error_api.cpp");

// The one site code of every script and logic error.
constexpr Common::LineTag kScriptErrorTag = VELRUN_TAG(1);

namespace bp = boost::python;

// One field of an error record as Python sees it.
struct ErrorField {
  bp::object name;
  bp::object type;  // "w" wide text, "a" narrow text, "n" number
  bp::object value;
};

bp::object FieldName(const ErrorField& f) { return f.name; }
bp::object FieldType(const ErrorField& f) { return f.type; }
bp::object FieldValue(const ErrorField& f) { return f.value; }

[[noreturn]] void RaiseRuntimeError(const Common::WString& text) {
  PyErr_SetObject(PyExc_RuntimeError, FromWString(text).ptr());
  throw bp::error_already_set();
}

bool IsSuccess(const Error& self) { return self.error.GetCode() == 0; }
uint32_t Code(const Error& self) { return Common::ErrorCodeNumber(self.error.GetCode()); }
uint32_t Module(const Error& self) { return Common::ErrorCodeModule(self.error.GetCode()); }
uint64_t LineTagOf(const Error& self) { return self.error.GetLineTag(); }
bp::object Text(const Error& self) { return FromWString(self.error.GetText()); }
bp::object Str(const Error& self) { return FromWString(Common::Error::ToText(self.error)); }

// <velrun.common.Error 0x01FA000A: the first line of the top record's text>, or <... success>.
bp::object Repr(const Error& self) {
  if (IsSuccess(self)) return FromAsciiString("<velrun.common.Error success>");
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", self.error.GetCode());
  Common::WString text = self.error.GetText();
  text = text.substr(0, text.find(u'\n'));
  Common::WString shown = u"<velrun.common.Error " + Common::WidenBytes(code);
  if (!text.empty()) shown += u": " + text;
  return FromWString(shown + u">");
}

bp::object Fields(const Error& self) {
  bp::dict fields;
  const std::string names = self.error.GetFieldNames();
  if (self.error.IsEmpty() || names.empty()) return fields;
  size_t start = 0;
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(start, comma - start);
    ErrorField field;
    field.name = FromAsciiString(name);
    if (const Common::WChar* wide = self.error.GetWideField(name.c_str())) {
      field.type = FromAsciiString("w");
      field.value = FromWString(wide);
    } else if (const char* ansi = self.error.GetAnsiField(name.c_str())) {
      field.type = FromAsciiString("a");
      field.value = FromAsciiString(ansi);
    } else {
      field.type = FromAsciiString("n");
      field.value = FromUInt64(self.error.GetNumberField(name.c_str()));
    }
    fields[field.name] = field;
    start = comma + 1;
  }
  PyObject* proxy = PyDictProxy_New(fields.ptr());
  if (proxy == nullptr) bp::throw_error_already_set();
  return bp::object(bp::handle<>(proxy));
}

bp::object Suberror(const Error& self) {
  Common::Error cause = self.error.GetCause();
  return cause.IsEmpty() ? None() : bp::object(Error(std::move(cause)));
}

bp::object FindSuberror(const Error& self, uint32_t code) {
  Common::Error found = self.error.FindByCode(code);
  return found.IsEmpty() ? None() : bp::object(Error(std::move(found)));
}

bp::object Bytes(const Error& self) {
  const std::vector<uint8_t> bytes = Common::Error::Serialize(self.error);
  return FromBytes(bytes.data(), bytes.size());
}

void Throw(const Error& self) {
  if (IsSuccess(self)) RaiseRuntimeError(Common::CatalogueText(Common::Msg::PyThrowSuccess));
  throw self.error;
}

void ThrowIfError(const Error& self) {
  if (!IsSuccess(self)) Throw(self);
}

Error Join(const Error& self, const Error& cause) {
  Common::Error joined = self.error;
  joined.SetCause(cause.error);
  return Error(std::move(joined));
}

uint32_t ToExitCode(const Error& self) { return ErrorToExitCode(self.error); }

Error Deserialize(const bp::object& data) {
  return Error(ArgParse::ConvertArgument(VELRUN_TAG(7), "Error.deserialize", "data",
                                         "the binary form of an error (bytes), or None", data,
                                         [](const bp::object& v) { return ErrorFromBinaryObject(v); }));
}

// A script or logic error carrying the caller's Python call stack.
Common::Error MakeScriptError(Common::LineTag site, const char* callable, uint32_t script_code, const bp::object& text,
                              int64_t pyerr) {
  const PythonCallStack stack = GetPythonCallStack(site);
  const Common::WString wide = ArgParse::ConvertArgument(VELRUN_TAG(8), callable, "text", "a str", text,
                                                         [](const bp::object& v) { return ToWString(v); });
  return MakePythonStackError(kScriptErrorTag, pyerr, 0x01FA0000 | (script_code + kScriptErrorBase), wide, stack);
}

void CheckScriptCode(unsigned short code) {
  if (code == 0 || code > kMaxScriptCode)
    RaiseRuntimeError(FormatMessage(Common::Msg::PyScriptErrorCode, {Common::DecimalWText(code)}));
}

Error MakeScriptErrorPy(unsigned short code, const bp::object& text) {
  CheckScriptCode(code);
  return Error(MakeScriptError(VELRUN_TAG(2), "make_script_error", code, text, kPyErrCall));
}

Error MakeScriptErrorWithSuberror(unsigned short code, const bp::object& text, const Error& suberror) {
  CheckScriptCode(code);
  return Error(MakeScriptError(VELRUN_TAG(3), "make_script_error_with_suberror", code, text, kPyErrCall)
                   .SetCause(suberror.error));
}

Error MakeLogicError(const bp::object& text) {
  return Error(MakeScriptError(VELRUN_TAG(4), "make_logic_error", 0, text, kPyErrLogic));
}

Error MakeLogicErrorWithSuberror(const bp::object& text, const Error& suberror) {
  return Error(MakeScriptError(VELRUN_TAG(5), "make_logic_error_with_suberror", 0, text, kPyErrCall)
                   .SetCause(suberror.error));
}

Error GetCurrentExceptionAsError() { return Error(ErrorFromHandledPythonException(VELRUN_TAG(6))); }

}  // namespace

Error ExceptionToError(const bp::object& self) { return Error(ErrorFromBinaryObject(self.attr("args")[1])); }

bool IsErrorObject(Common::LineTag tag, const bp::object& value) { return IsInstanceOfRegistered<Error>(tag, value); }

void RegisterErrorClasses(ScopeClass<ScopeCommon>& common) {
  bp::scope in_common(common);
  bp::object field = bp::class_<ErrorField>("ErrorField", "One field of an error record.", bp::no_init);
  DefProperty<Method<&FieldName>>(field, "name", "The field's name.");
  DefProperty<Method<&FieldType>>(field, "type", "'w' wide text, 'a' narrow text or 'n' number.");
  DefProperty<Method<&FieldValue>>(field, "value", "The field's value: str for text, int for a number.");

  bp::object error = bp::class_<Error>(
      "Error", "An error of the system as a value: a chain of records, empty for success.", bp::no_init);
  DefProperty<Method<&Code>>(error, "code", "The low 16 bits of the top record's code (0 for success).");
  DefProperty<Method<&Module>>(error, "module", "The high 16 bits of the top record's code (0 for success).");
  DefProperty<Method<&Text>>(error, "text", "The top record's own text.");
  DefProperty<Method<&LineTagOf>>(error, "linetag", "The site code of the top record.");
  DefProperty<Method<&Fields>>(error, "fields", "The top record's fields by name (a read-only mapping).");
  DefProperty<Method<&Suberror>>(error, "suberror", "The cause of the top record, or None.");
  DefMethod<Method<&Str>>(error, "__str__", {"", "The text of the whole chain ('Success' for success)."});
  DefMethod<Method<&Repr>>(error, "__repr__", {"", "<velrun.common.Error CODE: the top record's first line>."});
  DefMethod<Method<&IsSuccess>>(error, "is_success", {"", "Whether the error is empty or its top code is 0."});
  DefMethod<Method<&FindSuberror>>(error, "find_suberror",
                                   {"code, /", "The first record of the chain with this full code, or None."});
  DefMethod<Method<&Bytes>>(error, "__bytes__", {"", "The binary form of the chain."});
  DefStatic<Function<&Deserialize>>(error, "deserialize",
                                    {"data, /", "The error of a binary form (bytes), or success for None."});
  DefMethod<Method<&Throw>>(error, "throw", {"", "Raise the error as velrun.Exception."});
  DefMethod<Method<&ThrowIfError>>(error, "throw_if_error", {"", "Raise the error unless it is success."});
  DefMethod<Method<&Join>>(error, "join", {"cause, /", "A copy of the top record with `cause` as its cause."});
  DefMethod<Method<&ToExitCode>>(error, "to_exit_code", {"", "The exit code a script returns for this error."});
  common.attr("SUCCESS") = Error(Common::EmptyError());
}

void RegisterErrorFunctions(ScopeClass<ScopeCommon>& common) {
  DefStatic<Function<&MakeScriptErrorPy>>(common, "make_script_error",
                                          {"code, text, /", "A script error of code 1..64511 with the call stack."});
  DefStatic<Function<&MakeScriptErrorWithSuberror>>(
      common, "make_script_error_with_suberror", {"code, text, suberror, /", "A script error with a cause."});
  DefStatic<Function<&MakeLogicError>>(common, "make_logic_error",
                                       {"text, /", "A logic error (0x01FA0400) with the call stack."});
  DefStatic<Function<&MakeLogicErrorWithSuberror>>(common, "make_logic_error_with_suberror",
                                                   {"text, suberror, /", "A logic error with a cause."});
  DefStatic<Function<&GetCurrentExceptionAsError>>(
      common, "get_current_exception_as_error", {"", "The exception being handled, as an error."});
}

}  // namespace PyBind
