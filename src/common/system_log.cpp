#include "common/system_log.h"

#include <syslog.h>

#include <mutex>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "common/system_messages.h"
#include "common/text.h"
#include "common/token_replacer.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("common/system_log.cpp");
constexpr uint32_t kErrorSystemLogOpen = 0x18;

const ErrorFieldsKind kSystemLogErrors{{"token", ErrorFieldType::kWide}};

// syslog(3) keeps one ident per process: set it for each record and close again, so that the ident
// never outlives its log and other users of syslog keep the default.
void WriteToSyslog(const SystemLogRecord& record) {
  static std::mutex* lock = new std::mutex;
  std::lock_guard<std::mutex> hold(*lock);
  openlog(record.source.c_str(), LOG_PID, LOG_USER);
  syslog(record.priority, "%s", record.text.c_str());
  closelog();
}

std::mutex& WriterLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

SystemLogWriter& Writer() {
  static auto* writer = new SystemLogWriter(&WriteToSyslog);
  return *writer;
}

int Priority(SystemLogEventType type) {
  switch (type) {
    case SystemLogEventType::kError: return LOG_ERR;
    case SystemLogEventType::kWarning: return LOG_WARNING;
    case SystemLogEventType::kInformation: return LOG_INFO;
    case SystemLogEventType::kSuccess: break;
  }
  return LOG_NOTICE;
}

}  // namespace

void SetSystemLogWriter(SystemLogWriter writer) {
  std::lock_guard<std::mutex> hold(WriterLock());
  Writer() = writer ? std::move(writer) : SystemLogWriter(&WriteToSyslog);
}

std::unique_ptr<Win32SystemLog> Win32SystemLog::Create(const WString& source) {
  if (source.empty() || source.find(u'\0') != WString::npos) {
    Error error = Error::CreateWithFields(VELRUN_TAG(1), kErrorSystemLogOpen,
                                          MessageCatalogue::Wide(Msg::SystemLogOpenFailed), kSystemLogErrors,
                                          {source});
    error.AddWin32CauseAt(VELRUN_TAG(2), Win32::kInvalidParameter);
    throw error;
  }
  return std::unique_ptr<Win32SystemLog>(new Win32SystemLog(ToUtf8(source)));
}

SystemLogEventType Win32SystemLog::EventType(int32_t level) {
  switch (level) {
    case 1:
    case 2: return SystemLogEventType::kInformation;
    case 3: return SystemLogEventType::kWarning;
    case 4:
    case 5: return SystemLogEventType::kError;
    default: return SystemLogEventType::kSuccess;
  }
}

void Win32SystemLog::Report(int32_t level, uint32_t module, uint32_t number, const WString& text) {
  SystemLogRecord record;
  record.source = source_;
  record.type = EventType(level);
  record.priority = Priority(record.type);
  record.category = static_cast<uint16_t>(module);
  record.event_id = static_cast<uint16_t>(number);
  const WString prefix = Core::FormatTokens(MessageCatalogue::Wide(Msg::SystemLogEventPrefix),
                                            HexWText(record.category), HexWText(record.event_id));
  record.text = ToUtf8(prefix + text);
  try {
    std::lock_guard<std::mutex> hold(WriterLock());
    Writer()(record);
  } catch (...) {
    // Tracing never raises.
  }
}

void Win32SystemLog::TraceMessage(int32_t level, int32_t module, int32_t number, const WChar* text) {
  Report(level, static_cast<uint32_t>(module), static_cast<uint32_t>(number),
         FormatTraceEvent(static_cast<uint32_t>(level), static_cast<uint32_t>(module),
                          static_cast<uint32_t>(number), text));
}

void Win32SystemLog::TraceMessageWithParameters(int32_t level, int32_t module, int32_t number, const WChar* text,
                                                const TraceParameter* parameters, size_t count) {
  Report(level, static_cast<uint32_t>(module), static_cast<uint32_t>(number),
         FormatTraceEventWithParameters(static_cast<uint32_t>(level), static_cast<uint32_t>(module),
                                        static_cast<uint32_t>(number), text, parameters, count));
}

void Win32SystemLog::TraceError(int32_t level, const Error& error) {
  const uint32_t code = error.GetCode();
  Report(level, ErrorCodeModule(code), ErrorCodeNumber(code), Error::ToTextWithLevel(static_cast<uint32_t>(level), error));
}

}  // namespace Common
