// Process-wide tracing: every part of the system traces messages and errors here; calls at or above
// the threshold level reach every registered sink.
#ifndef VELRUN_COMMON_TRACE_H_
#define VELRUN_COMMON_TRACE_H_

#include <cstddef>
#include <cstdint>

#include "common/trace_format.h"
#include "common/types.h"

namespace Common {

class Error;

// Calls below this level (debug traces) reach no sink.
constexpr int32_t kTraceThreshold = 2;

// A receiver of traces. Sinks are called from any thread, one call at a time.
class TraceLogic {
 public:
  virtual ~TraceLogic() = default;
  virtual void TraceMessage(int32_t level, int32_t module, int32_t number, const WChar* text) = 0;
  virtual void TraceMessageWithParameters(int32_t level, int32_t module, int32_t number, const WChar* text,
                                          const TraceParameter* parameters, size_t count) = 0;
  virtual void TraceError(int32_t level, const Error& error) = 0;
};

// Never raise: a sink's exception is swallowed.
void TraceMessage(int32_t level, int32_t module, int32_t number, const WChar* text);
void TraceAnsiMessage(int32_t level, int32_t module, int32_t number, const char* text);
void TraceMessageWithParameters(int32_t level, int32_t module, int32_t number, const WChar* text,
                                const TraceParameter* parameters, size_t count);
void TraceError(int32_t level, const Error& error);

// Registers a sink (once, however often it is added); the caller keeps ownership. Must not be
// called from inside a sink on another thread's behalf while that thread waits for the caller.
void AddTraceLogic(TraceLogic* sink);
// After this returns no call reaches the sink any more, so the caller may destroy it.
void RemoveTraceLogic(TraceLogic* sink);

}  // namespace Common

#endif  // VELRUN_COMMON_TRACE_H_
