// How a poster without a thread of its own hands messages to a script's queue: it offers each one,
// never waiting; a bulk message that finds a bounded queue full stays with the poster, which the
// queue lists and wakes when the script takes messages (its take hook).
#ifndef VELRUN_PYBIND_SERVICES_ROOM_WAITER_H_
#define VELRUN_PYBIND_SERVICES_ROOM_WAITER_H_

namespace PyBind {

enum class OfferResult {
  kTaken,  // stored, or dropped as the queue's rules say
  kFull,   // a bulk message found the queue full; its waiter is listed for the take hook
  kGone,   // no live queue has that id: dropped
};

class RoomWaiter {
 public:
  virtual ~RoomWaiter() = default;
  // The script made room: true when the waiter tries again, false when it waits for nothing now
  // (the queue then wakes the next one). Called under the queue's lock: a waiter takes no lock
  // there that it holds while it offers.
  virtual bool OnRoom() = 0;

 private:
  friend class LimitedMessageQueue;
  bool listed_ = false;  // on a queue's list; guarded by that queue's lock
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_ROOM_WAITER_H_
