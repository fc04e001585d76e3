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

namespace PyBind {

class PythonRef;

// The sink that the messenger registry and the service bindings post into.
class MessagingClient : public Common::NonCopyable {
 public:
  virtual uint64_t GetMessengerId() const = 0;
  virtual void Post(const MessagePtr& message) = 0;
  // Called under the queue's lock after messages were taken out.
  virtual void OnMessagesTaken() = 0;
  // A bulk post that drops its message, rather than wait on for space, once `give_up` is set.
  virtual void PostUnlessGivenUp(const MessagePtr& message, Common::Event& /*give_up*/) { Post(message); }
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

// Holds at most `limit` messages of the bulk types (4 and above): their posters wait for space.
// Types 0 to 3 are stored at once; after an interrupt, waiting posters of types 5 and above drop
// their message.
class LimitedMessageQueue final : public MessageQueue {
 public:
  LimitedMessageQueue(uint32_t limit, std::shared_ptr<Common::Event> interrupt);
  ~LimitedMessageQueue() override;

  void Post(const MessagePtr& message) override { PostWaiting(message, nullptr); }
  void PostUnlessGivenUp(const MessagePtr& message, Common::Event& give_up) override {
    PostWaiting(message, &give_up);
  }
  void OnMessagesTaken() override { space_.Set(); }
  void Abandon() override;

 private:
  bool TryPost(const MessagePtr& message);
  void PostWaiting(const MessagePtr& message, Common::Event* give_up);

  const uint32_t limit_;
  std::shared_ptr<Common::Event> interrupt_;
  Common::Event space_;
  Common::Event abandoned_;
};

// Defines Queue, the constant MESSAGE_QUEUE_DEFAULT_SIZE in the common scope. The script holds its
// queue through a handle whose release abandons the queue, so that a poster waiting for space in a
// queue nobody will read gives up (the poster's own hold keeps the queue until it has).
void RegisterQueueClass(ScopeClass<ScopeCommon>& common);

// The queue behind a Queue object; throws the conversion error for anything else.
std::shared_ptr<MessageQueue> ExtractMessageQueue(Common::LineTag tag, const boost::python::object& value);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_MESSAGE_QUEUE_H_
