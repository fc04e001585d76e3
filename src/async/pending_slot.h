// A slot for the handler of the one operation in progress: a start claims it only when it is free,
// the completion takes the handler out, so a completion and the next start may race safely.
#ifndef VELRUN_ASYNC_PENDING_SLOT_H_
#define VELRUN_ASYNC_PENDING_SLOT_H_

#include <atomic>

#include "async/action.h"

namespace Async {

class PendingHandlerSlot : public Common::NonCopyable {
 public:
  // False when another handler holds the slot (which is left as it was).
  bool TryClaim(ActionHandler* handler) {
    ActionHandler* expected = nullptr;
    return handler_.compare_exchange_strong(expected, handler, std::memory_order_acq_rel);
  }
  // The claimed handler, or null; the slot is free afterwards.
  ActionHandler* Release() { return handler_.exchange(nullptr, std::memory_order_acq_rel); }
  bool IsClaimed() const { return handler_.load(std::memory_order_acquire) != nullptr; }

 private:
  std::atomic<ActionHandler*> handler_{nullptr};
};

}  // namespace Async

#endif  // VELRUN_ASYNC_PENDING_SLOT_H_
