#include "pybind/services/queue_requests.h"

#include <vector>

#include "pybind/runtime/execution_system.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/messenger_registry.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/services/queue_requests.cpp");

}  // namespace

void EndRequestsOfDroppedQueue(uint64_t messenger_id) {
  if (messenger_id == 0) return;
  try {
    RuntimeHolder runtime(VELRUN_TAG(1));
    const std::vector<uint64_t> ids =
        QueryRuntimeComponent<MessengerRegistry>(runtime, kMessengerRegistryId)->EndQueue(messenger_id);
    for (uint64_t id : ids) runtime.GetExecutionSystem().Cancel(id);
  } catch (const Common::Error&) {
    // After shutdown every request has ended already.
  }
}

void CancelQueueRequest(uint64_t action_id) {
  try {
    RuntimeHolder runtime(VELRUN_TAG(2));
    runtime.GetExecutionSystem().Cancel(action_id);
  } catch (const Common::Error&) {
  }
}

}  // namespace PyBind
