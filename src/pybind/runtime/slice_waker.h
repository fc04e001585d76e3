// PyBind::SliceWaker: wakes the main thread every slice while it reads a reply of its own
// (Conversation::ReadUntil), so that it asks again whether to stop and lets Python's signal
// handlers run (Ctrl-C): Python runs them only on the main thread, between slices of its waits.
// One thread serves every registration; it sleeps while there is none.
#ifndef VELRUN_PYBIND_RUNTIME_SLICE_WAKER_H_
#define VELRUN_PYBIND_RUNTIME_SLICE_WAKER_H_

#include "binding/conversation.h"

namespace PyBind {

class SliceWaker {
 public:
  // For its life, `conversation` gets Conversation::WakeCallers every slice (50 ms).
  explicit SliceWaker(Communication::Conversation& conversation);
  ~SliceWaker();
  SliceWaker(const SliceWaker&) = delete;
  SliceWaker& operator=(const SliceWaker&) = delete;

  // False when no thread could be started for it: the conversation is not woken.
  bool Active() const { return active_; }

 private:
  Communication::Conversation& conversation_;
  const bool active_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_SLICE_WAKER_H_
