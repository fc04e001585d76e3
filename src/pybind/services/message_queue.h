// The queues behind the Python class Queue: the unbounded MessageQueue and the bounded
// LimitedMessageQueue, both MessagingClients of the messenger registry.
#ifndef VELRUN_PYBIND_SERVICES_MESSAGE_QUEUE_H_
#define VELRUN_PYBIND_SERVICES_MESSAGE_QUEUE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <boost/python/object.hpp>

#include "common/guid.h"
#include "common/sync.h"
#include "pybind/runtime/namespaces.h"
#include "pybind/services/message.h"
#include "pybind/services/room_waiter.h"

namespace PyBind {

class PythonRef;

// The sink that the messenger registry and the service bindings post into.
class MessagingClient : public Common::NonCopyable {
 public:
  virtual uint64_t GetMessengerId() const = 0;
  virtual void Post(const MessagePtr& message) = 0;
  // Called under the queue's lock after messages were taken out.
  virtual void OnMessagesTaken() = 0;
  // Hands a message over without waiting (room_waiter.h). kTaken: stored, or dropped as the
  // queue's rules say: the queue is abandoned, or it is full and `waiter` is null (its poster gave
  // up), or full after an interrupt for types 5 and above. kFull: a bulk message found the queue
  // full and `waiter` is listed; the take hook wakes it.
  virtual OfferResult Offer(const MessagePtr& message, const std::shared_ptr<RoomWaiter>& /*waiter*/) {
    Post(message);
    return OfferResult::kTaken;
  }
  // A waiter woken for room did not use it: the next one is woken while there is room.
  virtual void PassOnRoom() {}
  // Every listed waiter tries again (after an interrupt, whose bulk messages go).
  virtual void WakeAllWaiters() {}
  // The runtime is shutting down, or the script let go of the queue: a poster waiting for space
  // gives its message up, and later bulk posts are dropped.
  virtual void Abandon() {}
};

class MessageQueue : public MessagingClient, public std::enable_shared_from_this<MessageQueue> {
 public:
  MessageQueue();
  ~MessageQueue() override;

  uint64_t GetMessengerId() const override { return messenger_id_; }
  void SetMessengerId(uint64_t id) { messenger_id_ = id; }
  void Post(const MessagePtr& message) override;
  void OnMessagesTaken() override {}
  // Post from the script's own thread: never waits, since the script is the only one that could
  // make room; a bounded queue stores beyond its limit then.
  virtual void PostFromScript(const MessagePtr& message) { StoreLocked(message); }

  // Taking messages; with the interpreter lock held, user data is attached to what is taken.
  MessagePtr Take();
  std::vector<MessagePtr> TakeAll();
  void Clear();
  bool HasMessages();
  std::shared_ptr<Common::Event> AvailableEvent() const { return available_; }

  // With the interpreter lock held. Nothing happens for action id 0 or a None object.
  void SetActionUserData(uint64_t action_id, const boost::python::object& data);
  void SetConnectionUserData(const Common::GuidTemplate& connection_id, const boost::python::object& data);
  // Gives `message` the user data stored for its connection (first connectivity message) or its
  // action (the entry goes with the completion). Needs the interpreter lock.
  void AttachUserData(const MessagePtr& message);

 protected:
  // Stores at the end and signals the available event.
  void StoreLocked(const MessagePtr& message);
  size_t SizeLocked() const { return messages_.size(); }

  Common::CriticalSection lock_;

 private:
  std::atomic<uint64_t> messenger_id_{0};
  std::shared_ptr<Common::Event> available_;
  std::deque<MessagePtr> messages_;
  std::map<uint64_t, std::shared_ptr<PythonRef>> action_data_;
  std::map<Common::GuidTemplate, std::shared_ptr<PythonRef>> connection_data_;
};

// Holds at most `limit` messages of the bulk types (4 and above): their posters wait for space
// (Post), or are listed and woken by the take hook (Offer). Types 0 to 3 are stored at once; after
// an interrupt, posters of types 5 and above drop their message rather than wait.
class LimitedMessageQueue final : public MessageQueue {
 public:
  LimitedMessageQueue(uint32_t limit, std::shared_ptr<Common::Event> interrupt);
  ~LimitedMessageQueue() override;

  void Post(const MessagePtr& message) override;
  OfferResult Offer(const MessagePtr& message, const std::shared_ptr<RoomWaiter>& waiter) override;
  // Wakes waiting posts, and as many listed waiters as there is room for, in the order listed.
  void OnMessagesTaken() override;
  void PassOnRoom() override;
  void WakeAllWaiters() override;
  void Abandon() override;

 private:
  bool TryPost(const MessagePtr& message);
  // With the lock: wakes listed waiters until `count` of them try again.
  void WakeLocked(size_t count);
  size_t RoomLocked() const { return SizeLocked() < limit_ ? limit_ - SizeLocked() : 0; }

  const uint32_t limit_;
  std::shared_ptr<Common::Event> interrupt_;
  Common::Event space_;
  Common::Event abandoned_;
  std::deque<std::weak_ptr<RoomWaiter>> waiters_;  // under the lock
};

// Defines Queue, the constant MESSAGE_QUEUE_DEFAULT_SIZE in the common scope. The script holds its
// queue through a handle whose release abandons the queue, so that a poster waiting for space in a
// queue nobody will read gives up (the poster's own hold keeps the queue until it has).
void RegisterQueueClass(ScopeClass<ScopeCommon>& common);

// The queue behind a Queue object; throws the conversion error for anything else.
std::shared_ptr<MessageQueue> ExtractMessageQueue(Common::LineTag tag, const boost::python::object& value);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_MESSAGE_QUEUE_H_
