// Posts the messages of one producer to one messenger id, in order, on the process's posting
// threads (posting_pool.h): the producer (a core's notification thread, a link's reader) hands a
// message over and goes on. At most one posting thread works a poster at a time. A message that
// finds the script's bounded queue full stays with its poster, which holds no thread meanwhile and
// goes on once the script takes messages (the queue's take hook, room_waiter.h): what a full queue
// holds back is this producer's messages alone, and at most a bounded backlog of them.
#ifndef VELRUN_PYBIND_SERVICES_MESSAGE_POSTER_H_
#define VELRUN_PYBIND_SERVICES_MESSAGE_POSTER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "async/action.h"
#include "common/error.h"
#include "pybind/services/messenger_registry.h"

namespace PyBind {

class PostingPool;

// The number of messages a poster may hold behind its queue: VELRUN_SUBSCRIPTION_BACKLOG, 10000
// when unset (at least 1).
uint32_t SubscriptionBacklogLimit();

// The error that ends a request whose poster fell more than `limit` messages behind its queue.
Common::Error MakeBacklogError(uint32_t limit);

// How many posters exist: one per running subscription, listen or item subscription (tests).
uint64_t LivePosterCount();

class MessagePoster {
 public:
  // `pool` null: the process's pool.
  MessagePoster(std::shared_ptr<MessengerRegistry> registry, uint64_t messenger_id,
                uint32_t backlog_limit = SubscriptionBacklogLimit(), PostingPool* pool = nullptr);
  // Messages not handed over yet are dropped, and so is the one the queue holds back.
  ~MessagePoster();
  MessagePoster(const MessagePoster&) = delete;
  MessagePoster& operator=(const MessagePoster&) = delete;

  // Never waits. A message that finds the backlog full while the queue holds the poster back (its
  // first message waits for room), or a queue that holds back a poster with more than the backlog
  // behind that message, stops the poster: what waits is dropped, later messages are ignored, and
  // the overflow handler runs on a posting thread. A stopped poster ignores what is posted.
  void Post(MessagePtr message);

  // For a cancel of the request: what waits is dropped, the message held back too, and later posts
  // are ignored, at once (the request's end may come later).
  void Stop();

  // Called once, on a posting thread, after an overflow: it ends the request. While it runs, no
  // flush completes. Set before the first post.
  void SetOverflowHandler(std::function<void()> handler);
  bool Overflowed() const;
  uint32_t GetBacklogLimit() const { return backlog_limit_; }

  // For the end of the request: an action that completes once every message posted before it has
  // been handed to the queue, none waiting for room (what a full queue has no room for is dropped,
  // so an unread queue never holds the request's end). Cancelling it stops the poster: the messages
  // waiting are dropped (a posting thread frees them), and it completes once the one being handed
  // over is done. `drop` stops the poster from the start.
  std::unique_ptr<Async::Action> MakeFlushAction(bool drop);

 private:
  struct State;
  const uint32_t backlog_limit_;
  std::shared_ptr<State> state_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_MESSAGE_POSTER_H_
