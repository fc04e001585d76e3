// The system log sink: writes traces to syslog(3), the event source being the ident.
//
// Every record goes through one process-wide writer, which tests replace to capture records.
#ifndef VELRUN_COMMON_SYSTEM_LOG_H_
#define VELRUN_COMMON_SYSTEM_LOG_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/trace.h"
#include "common/types.h"

namespace Common {

// Event types, from the trace level: 1 and 2 information, 3 warning, 4 and 5 error, else success.
enum class SystemLogEventType : uint16_t {
  kSuccess = 0,
  kError = 1,
  kWarning = 2,
  kInformation = 4,
};

struct SystemLogRecord {
  std::string source;  // the ident, UTF-8
  SystemLogEventType type;
  int priority;        // syslog priority of the type
  uint16_t category;   // the module
  uint16_t event_id;   // the number
  std::string text;    // UTF-8, as written: "category 0x.., event 0x..: " and the event text
};

using SystemLogWriter = std::function<void(const SystemLogRecord&)>;

// Replaces the writer; an empty function restores the one that writes to syslog(3).
void SetSystemLogWriter(SystemLogWriter writer);

class Win32SystemLog : public TraceLogic {
 public:
  // Throws Common::Error 0x18 (field "token": the source) for an empty source name.
  static std::unique_ptr<Win32SystemLog> Create(const WString& source);

  void TraceMessage(int32_t level, int32_t module, int32_t number, const WChar* text) override;
  void TraceMessageWithParameters(int32_t level, int32_t module, int32_t number, const WChar* text,
                                  const TraceParameter* parameters, size_t count) override;
  void TraceError(int32_t level, const Error& error) override;

  static SystemLogEventType EventType(int32_t level);

 private:
  explicit Win32SystemLog(std::string source) : source_(std::move(source)) {}
  void Report(int32_t level, uint32_t module, uint32_t number, const WString& text);

  std::string source_;
};

}  // namespace Common

#endif  // VELRUN_COMMON_SYSTEM_LOG_H_
