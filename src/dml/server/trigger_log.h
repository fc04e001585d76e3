// The triggers' log file: registrations, unregistrations and how long each trigger notification
// took. MakeTriggerLogger gives it when trigger tracing is on (trace_switches.h); the registry then
// keeps and calls the timing decorator that Register returns in place of each trigger.
#ifndef VELRUN_DML_SERVER_TRIGGER_LOG_H_
#define VELRUN_DML_SERVER_TRIGGER_LOG_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dml/server/trigger_logger.h"

namespace Dml {

class TraceLogFile;

// Lines (times in whole seconds since 1970 UTC, wide texts narrowed by the low byte):
//   Register trigger(<time>): \tTriggerRegistryID:<id>\tDescription: <text> LineTag: 0x<hex>
//   ViewSpec: <pattern text, or "Null pattern">
//   Unregister trigger(<time>): \tTriggerRegistryID: <id>\tDescription: <text> LineTag: 0x<hex>
//   Trying to unregister missing trigger with TriggerRegistryID: <id>
//   TriggerRegistryID: <id>\tOperation: OnCreated|OnUpdated|OnDeleted|Unknown\tElapsed: <ms>
// and, when the logger goes with triggers still registered:
//   Some triggers haven't been unregistered(<time>): \t<ids in ascending order, no separator>
class FileTriggerLogger : public TriggerLogger {
 public:
  explicit FileTriggerLogger(const Common::WString& path);
  ~FileTriggerLogger() override;

  // Returns a decorator that times each notification of `trigger` and passes its result unchanged.
  std::shared_ptr<Trigger> Register(const std::shared_ptr<const Por::View::Unit>& pattern,
                                    std::shared_ptr<Trigger> trigger, uint32_t id) override;
  void Unregister(uint32_t id) override;
  void LogOperation(uint32_t id, int32_t operation, int64_t elapsed_ms) override;

 private:
  // Shared with the decorators, which may outlive the logger while a notification runs.
  const std::shared_ptr<TraceLogFile> file_;
  std::mutex mutex_;
  std::map<uint32_t, std::string> descriptions_;
};

// A file logger over a new "triggers" trace file when IsTriggerTraceOn, else the null logger.
std::shared_ptr<TriggerLogger> MakeTriggerLogger();

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_TRIGGER_LOG_H_
