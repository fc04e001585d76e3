// The module's own diagnostic trace: tagged lines on standard error, or the process-wide trace.
//
// Two process-wide switches decide where a call goes: console trace (off at load; on under a
// verbose interpreter, or as a script or host sets it) and the system-trace mode (console mode at
// load; only a host switches it). Every function may be called from any thread, with or without
// the interpreter lock; none touches a Python object. Each line is written by one formatted print,
// so lines of different threads never interleave.
#ifndef VELRUN_PYCOMMON_CONSOLE_TRACE_H_
#define VELRUN_PYCOMMON_CONSOLE_TRACE_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/types.h"

namespace PyBind {

bool IsConsoleTraceEnabled();
void SetConsoleTraceEnabled(bool on);
bool IsSystemTraceMode();
void SetSystemTraceMode(bool on);

// "# velrun:tag=0x<tag>,tid=<thread>,pid=<process>: <text>" when console trace is on.
void TraceWriteConsoleLine(Common::LineTag tag, const std::string& text);
// An informational text: a console line, or in system-trace mode (and only while console trace
// is on) a level-2 message to the process-wide trace.
void TraceInfo(Common::LineTag tag, const std::string& text);
// A failure: in console mode "text: <chain text>" as a console line (nothing while console trace
// is off); in system-trace mode, whatever the console switch says, an error 0x01FA0001 carrying
// `text` and caused by `error`, at level 4 to the process-wide trace.
void TraceError(Common::LineTag tag, const std::string& text, const Common::Error& error);
// An error without site: "# velrun: <chain text>" even while console trace is off (console mode),
// or the error at level 4 to the process-wide trace (system-trace mode).
void TraceErrorUntagged(const Common::Error& error);

// `text` up to its first NUL, narrowed for `stream`: the console code page on a terminal (UTF-8
// here), UTF-8 otherwise.
std::string ToConsoleText(std::FILE* stream, const Common::WString& text);
// Every line break becomes "\n# ", so continuation lines keep the trace prefix.
std::string IndentTraceContinuation(const std::string& text);
std::string FormatDecimal64(uint64_t value);

}  // namespace PyBind

#endif  // VELRUN_PYCOMMON_CONSOLE_TRACE_H_
