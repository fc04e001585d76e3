// The trace logic objects of the scope "trace": a script writes message records (a text with a
// module, a code and named fields) and error records at a level into the sink one holds, the system
// log for SystemLog. Records go straight to the sink: the process's trace threshold does not apply.
//
// Used with the interpreter lock held; the lock is kept while the sink writes.
#ifndef VELRUN_PYBIND_RUNTIME_TRACE_SCOPE_H_
#define VELRUN_PYBIND_RUNTIME_TRACE_SCOPE_H_

#include <cstdint>
#include <memory>

#include <boost/python/object.hpp>

#include "common/line_tag.h"
#include "common/trace.h"
#include "common/types.h"

namespace PyBind {

// The native object behind velrun.trace.TraceLogic: one owned sink.
class TraceLogic : public Common::NonCopyable {
 public:
  explicit TraceLogic(std::unique_ptr<Common::TraceLogic> sink) : sink_(std::move(sink)) {}

  Common::TraceLogic& Sink() { return *sink_; }
  // Destroys the sink; from then on every call of the (disposed) sink throws 0x01FA0005.
  void Close();

 private:
  std::unique_ptr<Common::TraceLogic> sink_;
};

// velrun.trace.SystemLog: a trace logic over the system log, the product family name being the
// event source.
class SystemLog : public TraceLogic {
 public:
  SystemLog();
};

// A trace level from Python: an int (bool included) from 1 to 5, or one of the texts "debug",
// "info", "warning", "error", "critical" (case matters). Other values: 0x01FA0004; other types:
// 0x01FA002E.
int32_t ParseTraceLevel(Common::LineTag tag, const boost::python::object& level);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_TRACE_SCOPE_H_
