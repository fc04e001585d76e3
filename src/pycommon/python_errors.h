// The module's error records: Python exceptions, failed conversions and script errors as
// Common::Error values of module 0x01FA, and the exit code of an error.
//
// Plain functions of values; safe from any thread.
#ifndef VELRUN_PYCOMMON_PYTHON_ERRORS_H_
#define VELRUN_PYCOMMON_PYTHON_ERRORS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/types.h"

namespace PyBind {

// Origin marker stored in the field "pyerr".
enum PyErrOrigin : int64_t {
  kPyErrHandled = 1,     // an exception being handled, converted on request (and the C API)
  kPyErrCall = 2,        // a failing Python call inside an entry point; script errors
  kPyErrLogic = 3,       // velrun.common.make_logic_error
};

// A Python call stack, innermost frame first.
class PythonCallStack {
 public:
  struct Entry {
    Common::WString file;
    uint32_t line;
  };

  void Append(Common::WString file, uint32_t line) { entries_.push_back({std::move(file), line}); }
  void Prepend(Common::WString file, uint32_t line) { entries_.insert(entries_.begin(), {std::move(file), line}); }
  const std::vector<Entry>& Entries() const { return entries_; }
  bool IsEmpty() const { return entries_.empty(); }

  // "file(line)" per entry ("?" for an empty file name), `separator` between two entries only.
  Common::WString ToText(const char* separator) const;

 private:
  std::vector<Entry> entries_;
};

// The separator of the "stack" field: a line break and seven blanks.
extern const char kStackSeparator[];

// 0x01FA0001 with field TraceLevel = 1: the conversion could not read a Python exception.
Common::Error MakeErrorWithTraceLevel(Common::LineTag tag, const char* text);
Common::Error MakeErrorWithTraceLevel(Common::LineTag tag, const Common::WString& text);
// 0x01FA0002 with field "pyerr": the what() text of a caught standard exception.
Common::Error MakeCppExceptionError(Common::LineTag tag, int64_t pyerr, const char* text);
// 0x01FA0002 with field "pyerr".
Common::Error MakeWideTextError(Common::LineTag tag, int64_t pyerr, const Common::WString& text);
// `code` with fields "pyerr" and "stack" (the stack rendered with kStackSeparator).
Common::Error MakePythonStackError(Common::LineTag tag, int64_t pyerr, uint32_t code, const Common::WString& text,
                                   const PythonCallStack& stack);

// 0x01FA0002 for a Python exception: fields "pyerr", "stack" (when `stack` is given) and "exception",
// the name of the exception's class ("TypeError", "UnicodeEncodeError").
Common::Error MakePythonExceptionError(Common::LineTag tag, int64_t pyerr, const Common::WString& text,
                                       const std::string& exception, const PythonCallStack* stack);
// 0x01FA000A for an argument a call cannot take: fields "pyerr" 2, "stack" and "exception", the
// Python class a script sees it as ("TypeError" or "ValueError").
Common::Error MakeArgumentFaultError(Common::LineTag tag, const Common::WString& text, const PythonCallStack& stack,
                                     const char* exception);
// Whether `error` is one MakeArgumentFaultError made in this process (not one read from a binary form).
bool IsArgumentFaultError(const Common::Error& error);

// Exit code of a script command: 0 success, 124 when any record is an interrupt (0x01FA0014),
// the script's own code for a script error on top, 125 otherwise.
uint16_t ErrorToExitCode(const Common::Error& error);

}  // namespace PyBind

#endif  // VELRUN_PYCOMMON_PYTHON_ERRORS_H_
