// Texts of trace events: a level, a module and number, a text and optional typed parameters.
#ifndef VELRUN_COMMON_TRACE_FORMAT_H_
#define VELRUN_COMMON_TRACE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/types.h"

namespace Common {

// Trace levels.
enum TraceLevel : uint32_t {
  kTraceDebug = 1,
  kTraceInformation = 2,
  kTraceWarning = 3,
  kTraceError = 4,
  kTraceCritical = 5,
};

// One named typed value of a trace event.
struct TraceParameter {
  enum Type : uint32_t {
    kInt32 = 0,
    kUInt32 = 1,
    kDouble = 2,
    kDouble2 = 3,
    kWideText = 4,
    kInt64 = 5,
    kUInt64 = 6,
    kNarrowText = 7,
    kUInt8 = 8,
    kNone = 9,
    kBlob = 10,
    kBlob2 = 11,
  };

  const char* name;
  uint32_t type;
  union {
    int32_t i32;
    uint32_t u32;
    double f64;
    const WChar* wide;
    int64_t i64;
    uint64_t u64;
    const char* narrow;
    uint8_t u8;
    struct {
      const void* data;
      uint32_t size;
    } blob;
  } value;

  static TraceParameter Int32(const char* n, int32_t v) { TraceParameter p{n, kInt32, {}}; p.value.i32 = v; return p; }
  static TraceParameter UInt32(const char* n, uint32_t v) { TraceParameter p{n, kUInt32, {}}; p.value.u32 = v; return p; }
  static TraceParameter Double(const char* n, double v) { TraceParameter p{n, kDouble, {}}; p.value.f64 = v; return p; }
  static TraceParameter Wide(const char* n, const WChar* v) { TraceParameter p{n, kWideText, {}}; p.value.wide = v; return p; }
  static TraceParameter Int64(const char* n, int64_t v) { TraceParameter p{n, kInt64, {}}; p.value.i64 = v; return p; }
  static TraceParameter UInt64(const char* n, uint64_t v) { TraceParameter p{n, kUInt64, {}}; p.value.u64 = v; return p; }
  static TraceParameter Narrow(const char* n, const char* v) { TraceParameter p{n, kNarrowText, {}}; p.value.narrow = v; return p; }
  static TraceParameter UInt8(const char* n, uint8_t v) { TraceParameter p{n, kUInt8, {}}; p.value.u8 = v; return p; }
  static TraceParameter Blob(const char* n, const void* data, uint32_t size) {
    TraceParameter p{n, kBlob, {}};
    p.value.blob.data = data;
    p.value.blob.size = size;
    return p;
  }
};

// "debug", "information", "warning", "error", "critical error"; other values (low 8 bits) in decimal.
WString TraceLevelName(uint32_t level);
// Text of one parameter's value.
WString TraceParameterText(const TraceParameter& parameter);
// "Event 0x<module<<16|number>: text" and a trace-level line.
WString FormatTraceEvent(uint32_t level, uint32_t module, uint32_t number, const WChar* text);
WString FormatTraceEventWithParameters(uint32_t level, uint32_t module, uint32_t number, const WChar* text,
                                       const TraceParameter* parameters, size_t count);

}  // namespace Common

#endif  // VELRUN_COMMON_TRACE_FORMAT_H_
