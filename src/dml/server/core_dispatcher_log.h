// Dml::CoreDispatcherLogger: where a core dispatcher and its dispatching objects report each
// operation and each choice of a core. With core-dispatcher tracing on (trace_switches.h) the
// reports go to a file of the dispatcher's own, else a null logger drops them.
#ifndef VELRUN_DML_SERVER_CORE_DISPATCHER_LOG_H_
#define VELRUN_DML_SERVER_CORE_DISPATCHER_LOG_H_

#include <cstdint>
#include <memory>
#include <string>

#include "dml/server/core_record.h"
#include "dml/view_spec.h"
#include "system/date_time.h"

namespace Dml {

class TraceLogFile;

class CoreDispatcherLogger : public Common::NonCopyable {
 public:
  // The operation, then "Unit:\t" and the unit's text.
  virtual void LogUnit(const std::string& operation, const Por::View::Unit& unit) = 0;
  // The operation, then "ViewSpec:\t" and the pattern's text, or "Null pattern".
  virtual void LogViewSpec(const std::string& operation, const ViewSpec& specification) = 0;
  // "<operation> (index=<index>)".
  virtual void LogIndex(const std::string& operation, uint32_t index) = 0;
  // "<operation> (ID: <id>\n<pattern of each identification>\n...)".
  virtual void LogCore(const std::string& operation, const std::shared_ptr<CoreRecord>& record) = 0;
  // "<operation> (<milliseconds>ms)".
  virtual void LogDuration(const std::string& operation, const int64_t& milliseconds) = 0;
  virtual void Log(const std::string& operation) = 0;
};

class NullCoreDispatcherLogger : public CoreDispatcherLogger {
 public:
  void LogUnit(const std::string&, const Por::View::Unit&) override {}
  void LogViewSpec(const std::string&, const ViewSpec&) override {}
  void LogIndex(const std::string&, uint32_t) override {}
  void LogCore(const std::string&, const std::shared_ptr<CoreRecord>&) override {}
  void LogDuration(const std::string&, const int64_t&) override {}
  void Log(const std::string&) override {}
};

// Wide texts are written by the low byte of each code unit; every entry is written whole.
class FileCoreDispatcherLogger : public CoreDispatcherLogger {
 public:
  explicit FileCoreDispatcherLogger(const Common::WString& path);
  ~FileCoreDispatcherLogger() override;

  void LogUnit(const std::string& operation, const Por::View::Unit& unit) override;
  void LogViewSpec(const std::string& operation, const ViewSpec& specification) override;
  void LogIndex(const std::string& operation, uint32_t index) override;
  void LogCore(const std::string& operation, const std::shared_ptr<CoreRecord>& record) override;
  void LogDuration(const std::string& operation, const int64_t& milliseconds) override;
  void Log(const std::string& operation) override;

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
