// Posts the messages of one producer to one messenger id, in order, on a thread of its own: the
// producer (a core's notification thread, a link's reader) hands a message over and goes on, and
// only this thread waits while the script's bounded queue is full. What a full queue holds back is
// this producer's messages alone.
#ifndef VELRUN_PYBIND_SERVICES_MESSAGE_POSTER_H_
#define VELRUN_PYBIND_SERVICES_MESSAGE_POSTER_H_

#include <cstdint>
#include <memory>

#include "async/action.h"
#include "pybind/services/messenger_registry.h"

namespace PyBind {

class MessagePoster {
 public:
  MessagePoster(std::shared_ptr<MessengerRegistry> registry, uint64_t messenger_id);
  // Messages not handed over yet are dropped; one being handed over finishes on its own.
  ~MessagePoster();
  MessagePoster(const MessagePoster&) = delete;
  MessagePoster& operator=(const MessagePoster&) = delete;

  // Never waits.
  void Post(MessagePtr message);

  // An action that completes once every message posted before it has been handed to the queue.
  // Cancelling it drops the messages still waiting (the poster's thread frees them); it then
  // completes once the message being handed over, if any, is in. `drop` drops them from the start.
  std::unique_ptr<Async::Action> MakeFlushAction(bool drop);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_MESSAGE_POSTER_H_
