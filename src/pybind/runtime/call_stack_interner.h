// The running Python call stack as a shared record, one per distinct stack: a stack seen before is
// found by its frames' code objects and instruction offsets, without making its text again. For
// callers that note the stack of many moments (the unit memory monitor) and read few of them.
#ifndef VELRUN_PYBIND_RUNTIME_CALL_STACK_INTERNER_H_
#define VELRUN_PYBIND_RUNTIME_CALL_STACK_INTERNER_H_

#include <memory>

#include "common/line_tag.h"
#include "pycommon/python_errors.h"

namespace PyBind {

// The running frames, innermost first, as GetPythonCallStack gives them; throws 0x01FA002B when no
// frame runs. Needs the interpreter lock. The record is immutable and may be dropped anywhere.
std::shared_ptr<const PythonCallStack> GetInternedPythonCallStack(Common::LineTag tag);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_CALL_STACK_INTERNER_H_
