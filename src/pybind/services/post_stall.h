// Whether a poster is behind its queue: while a poster's thread hands a message to a full bounded
// queue, the queue marks that poster stalled. Only a stalled poster's backlog counts as falling
// behind (a poster whose queue has room, or is unbounded, only lags its producer for a moment).
#ifndef VELRUN_PYBIND_SERVICES_POST_STALL_H_
#define VELRUN_PYBIND_SERVICES_POST_STALL_H_

#include <atomic>

namespace PyBind {

// The stall flag of the poster whose thread this is, for the time of a hand-over; null otherwise.
std::atomic<bool>*& ThreadStallFlag();

// Marks the calling thread's poster, if any, stalled for its life.
class StallScope {
 public:
  StallScope() : flag_(ThreadStallFlag()) {
    if (flag_ != nullptr) flag_->store(true, std::memory_order_release);
  }
  ~StallScope() {
    if (flag_ != nullptr) flag_->store(false, std::memory_order_release);
  }
  StallScope(const StallScope&) = delete;
  StallScope& operator=(const StallScope&) = delete;

 private:
  std::atomic<bool>* const flag_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_POST_STALL_H_
