// Dml::CoreDispatcherLogger: where a core dispatcher and its dispatching objects report each
// operation and each choice of a core. With core-dispatcher tracing on (trace_switches.h) the
// reports go to a file of the dispatcher's own, else a null logger drops them.
#ifndef VELRUN_DML_SERVER_CORE_DISPATCHER_LOG_H_
#define VELRUN_DML_SERVER_CORE_DISPATCHER_LOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dml/server/core_record.h"
#include "dml/view_spec.h"
#include "system/date_time.h"

namespace Dml {

class TraceLogFile;

// Operations are names held by the caller: a null logger costs no copy of them.
class CoreDispatcherLogger : public Common::NonCopyable {
 public:
  // The operation, then "Unit:\t" and the unit's text.
  virtual void LogUnit(std::string_view operation, const Por::View::Unit& unit) = 0;
  // The operation, then "ViewSpec:\t" and the pattern's text, or "Null pattern".
  virtual void LogViewSpec(std::string_view operation, const ViewSpec& specification) = 0;
  // "<operation> (index=<index>)".
  virtual void LogIndex(std::string_view operation, uint32_t index) = 0;
  // "<operation> (ID: <id>\n<pattern of each identification>\n...)".
  virtual void LogCore(std::string_view operation, const std::shared_ptr<CoreRecord>& record) = 0;
  // "<operation> (<milliseconds>ms)".
  virtual void LogDuration(std::string_view operation, const int64_t& milliseconds) = 0;
  virtual void Log(std::string_view operation) = 0;
};

class NullCoreDispatcherLogger : public CoreDispatcherLogger {
 public:
  void LogUnit(std::string_view, const Por::View::Unit&) override {}
  void LogViewSpec(std::string_view, const ViewSpec&) override {}
  void LogIndex(std::string_view, uint32_t) override {}
  void LogCore(std::string_view, const std::shared_ptr<CoreRecord>&) override {}
  void LogDuration(std::string_view, const int64_t&) override {}
  void Log(std::string_view) override {}
};

// Wide texts are written by the low byte of each code unit; every entry is written whole.
class FileCoreDispatcherLogger : public CoreDispatcherLogger {
 public:
  explicit FileCoreDispatcherLogger(const Common::WString& path);
  ~FileCoreDispatcherLogger() override;

  void LogUnit(std::string_view operation, const Por::View::Unit& unit) override;
  void LogViewSpec(std::string_view operation, const ViewSpec& specification) override;
  void LogIndex(std::string_view operation, uint32_t index) override;
  void LogCore(std::string_view operation, const std::shared_ptr<CoreRecord>& record) override;
  void LogDuration(std::string_view operation, const int64_t& milliseconds) override;
  void Log(std::string_view operation) override;

 private:
  std::unique_ptr<TraceLogFile> file_;
};

// The file logger over a new "core_dispatcher" trace file when IsCoreDispatcherTraceOn, else the null
// logger; the switch's errors are thrown. The second form names the file at a given local time.
std::shared_ptr<CoreDispatcherLogger> MakeCoreDispatcherLogger();
std::shared_ptr<CoreDispatcherLogger> MakeCoreDispatcherLogger(const Common::DateTime& local_time);

// The pattern's text, or "Null pattern" for an empty one (narrowed by the low byte).
std::string PatternText(const std::shared_ptr<const Por::View::Unit>& pattern);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_DISPATCHER_LOG_H_
