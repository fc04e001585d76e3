#include "pycommon/python_errors.h"

#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/text.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

const Common::ErrorFieldsKind kPyErrFields{{"pyerr", Common::ErrorFieldType::kNumber}};
const Common::ErrorFieldsKind kPyErrStackFields{{"pyerr", Common::ErrorFieldType::kNumber},
                                                {"stack", Common::ErrorFieldType::kWide}};
const Common::ErrorFieldsKind kPyErrExceptionFields{{"pyerr", Common::ErrorFieldType::kNumber},
                                                    {"exception", Common::ErrorFieldType::kAnsi}};
const Common::ErrorFieldsKind kPyErrStackExceptionFields{{"pyerr", Common::ErrorFieldType::kNumber},
                                                         {"stack", Common::ErrorFieldType::kWide},
                                                         {"exception", Common::ErrorFieldType::kAnsi}};
// The same fields, for the argument errors made here alone (see IsArgumentFaultError).
const Common::ErrorFieldsKind kArgumentFaultFields{{"pyerr", Common::ErrorFieldType::kNumber},
                                                   {"stack", Common::ErrorFieldType::kWide},
                                                   {"exception", Common::ErrorFieldType::kAnsi}};
const Common::ErrorFieldsKind kTraceLevelFields{{"TraceLevel", Common::ErrorFieldType::kNumber}};

constexpr uint64_t kTraceLevelDebug = 1;

constexpr uint16_t kExitInterrupted = 124;
constexpr uint16_t kExitFailure = 125;

}  // namespace

const char kStackSeparator[] = "\n       ";

Common::WString PythonCallStack::ToText(const char* separator) const {
  const Common::WString wide_separator = Common::WidenBytes(separator);
  Common::WString out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i != 0) out += wide_separator;
    const Entry& e = entries_[i];
    out += FormatMessage(Common::Msg::PyCallStackEntry,
                         {e.file.empty() ? Common::CatalogueText(Common::Msg::PyCallStackNoFile) : e.file,
                          Common::DecimalWText(e.line)});
  }
  return out;
}

Common::Error MakeErrorWithTraceLevel(Common::LineTag tag, const char* text) {
  return MakeErrorWithTraceLevel(tag, Common::FromUtf8(text != nullptr ? text : ""));
}

Common::Error MakeErrorWithTraceLevel(Common::LineTag tag, const Common::WString& text) {
  return Common::Error::CreateWithFields(tag, kErrorInternal, text, kTraceLevelFields, {kTraceLevelDebug});
}

Common::Error MakeCppExceptionError(Common::LineTag tag, int64_t pyerr, const char* text) {
  return MakeWideTextError(tag, pyerr, Common::FromUtf8(text != nullptr ? text : ""));
}

Common::Error MakeWideTextError(Common::LineTag tag, int64_t pyerr, const Common::WString& text) {
  return Common::Error::CreateWithFields(tag, kErrorPython, text, kPyErrFields, {pyerr});
}

Common::Error MakePythonStackError(Common::LineTag tag, int64_t pyerr, uint32_t code, const Common::WString& text,
                                   const PythonCallStack& stack) {
  return Common::Error::CreateWithFields(tag, code, text, kPyErrStackFields,
                                         {pyerr, stack.ToText(kStackSeparator)});
}

Common::Error MakePythonExceptionError(Common::LineTag tag, int64_t pyerr, const Common::WString& text,
                                       const std::string& exception, const PythonCallStack* stack) {
  if (stack == nullptr)
    return Common::Error::CreateWithFields(tag, kErrorPython, text, kPyErrExceptionFields, {pyerr, exception});
  return Common::Error::CreateWithFields(tag, kErrorPython, text, kPyErrStackExceptionFields,
                                         {pyerr, stack->ToText(kStackSeparator), exception});
}

Common::Error MakeArgumentFaultError(Common::LineTag tag, const Common::WString& text, const PythonCallStack& stack,
                                     const char* exception) {
  return Common::Error::CreateWithFields(tag, kErrorSignature, text, kArgumentFaultFields,
                                         {static_cast<int64_t>(kPyErrCall), stack.ToText(kStackSeparator), exception});
}

bool IsArgumentFaultError(const Common::Error& error) {
  const Common::ErrorRecord* record = error.Record();
  return record != nullptr && record->code == kErrorSignature && record->kind == &kArgumentFaultFields.Kind();
}

uint16_t ErrorToExitCode(const Common::Error& error) {
  const uint32_t code = error.GetCode();
  if (code == 0) return 0;
  if (error.HasCode(kErrorInterrupted)) return kExitInterrupted;
  if (Common::ErrorCodeModule(code) == kModuleCode && Common::ErrorCodeNumber(code) > kScriptErrorBase)
    return static_cast<uint16_t>(Common::ErrorCodeNumber(code) - kScriptErrorBase);
  return kExitFailure;
}

}  // namespace PyBind
