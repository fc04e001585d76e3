// Dml::TriggerLogger: the diagnostic log of a core's triggers (registrations, and how long each
// notification took). The null logger does nothing and keeps the triggers as they are.
#ifndef VELRUN_DML_SERVER_TRIGGER_LOGGER_H_
#define VELRUN_DML_SERVER_TRIGGER_LOGGER_H_

#include <cstdint>
#include <memory>

#include "dml/triggers.h"

namespace Dml {

class TriggerLogger : public Common::NonCopyable {
 public:
  enum Operation : int32_t { kCreated = 0, kUpdated = 1, kDeleted = 2 };

  // Returns the trigger that the registry keeps and calls in place of `trigger`. `pattern` may be empty.
  virtual std::shared_ptr<Trigger> Register(const std::shared_ptr<const Por::View::Unit>& pattern,
                                            std::shared_ptr<Trigger> trigger, uint32_t id) = 0;
  // Also called for an id that is not registered.
  virtual void Unregister(uint32_t id) = 0;
  virtual void LogOperation(uint32_t id, int32_t operation, int64_t elapsed_ms) = 0;
};

class NullTriggerLogger : public TriggerLogger {
 public:
  std::shared_ptr<Trigger> Register(const std::shared_ptr<const Por::View::Unit>&, std::shared_ptr<Trigger> trigger,
                                    uint32_t) override {
    return trigger;
  }
  void Unregister(uint32_t) override {}
  void LogOperation(uint32_t, int32_t, int64_t) override {}
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_TRIGGER_LOGGER_H_
