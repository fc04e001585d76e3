// The records that start and steer activities, and the interface of the service that runs them:
// Process starts the command of a CommandMessage, Control acts on a running activity.
#ifndef VELRUN_CORE_MESSAGE_PROCESSOR_H_
#define VELRUN_CORE_MESSAGE_PROCESSOR_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"
#include "core/activity_values.h"

namespace Por {
namespace View {
class Unit;
}  // namespace View
}  // namespace Por

namespace Tol {

using SharedUnit = std::shared_ptr<const Por::View::Unit>;

// What a control message does to an activity: the action code and the data that goes with it.
struct Decision {
  uint32_t Action = 0;
  SharedUnit Solution;  // may be empty
};

// Values: copies copy the texts and GUIDs and share the units, which no message changes.
struct CommandMessage {
  Common::WString ID;  // the caller's message id; empty when none
  Common::Guid Command;
  SharedUnit Argument;  // may be empty
  bool HasOrigin = false;
  ActivityOrigin Origin;  // meaningful only when HasOrigin
  SharedUnit Environment;  // may be empty
  Common::Guid TargetMachine;
  std::string ForceQueue;  // empty when none
};

struct ControlMessage {
  Common::Guid Subject;
  Decision Operation;
  Common::Guid TargetMachine;
};

class MessageProcessor {
 public:
  virtual ~MessageProcessor() = default;
  virtual Common::Error Process(const CommandMessage& message, Common::Guid& activity) = 0;
  virtual Common::Error Control(const ControlMessage& message) = 0;
};

}  // namespace Tol

#endif  // VELRUN_CORE_MESSAGE_PROCESSOR_H_
