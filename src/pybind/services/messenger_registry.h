// Runtime component 3: delivers messages to queues by messenger id, holding the queues weakly, so
// that producers never keep a script's queue alive nor post into a dropped one.
#ifndef VELRUN_PYBIND_SERVICES_MESSENGER_REGISTRY_H_
#define VELRUN_PYBIND_SERVICES_MESSENGER_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "common/sync.h"
#include "pybind/services/message.h"
#include "pybind/services/room_waiter.h"
#include "pycommon/runtime_component.h"

namespace PyBind {

class MessagingClient;

class MessengerRegistry {
 public:
  virtual ~MessengerRegistry() = default;
  // Ids are 1, 2, 3 ... and never reused within a process.
  virtual uint64_t Register(std::weak_ptr<MessagingClient> client, bool interruptible) = 0;
  virtual void Unregister(uint64_t id) = 0;
  // True when the message was handed to a live client. Types 4 and above are posted one delivery
  // at a time per client, and may wait while a bounded queue is full.
  virtual bool Deliver(uint64_t id, const MessagePtr& message) = 0;
  // For posters without a thread of their own: hands the message to the live client under `id`
  // without ever waiting (MessagingClient::Offer); kGone when there is none.
  virtual OfferResult Offer(uint64_t id, const MessagePtr& message, const std::shared_ptr<RoomWaiter>& /*waiter*/) {
    return Deliver(id, message) ? OfferResult::kTaken : OfferResult::kGone;
  }
  // A waiter of client `id` woken for room did not use it.
  virtual void PassOnRoom(uint64_t /*id*/) {}
  // After an interrupt: every poster waiting for room tries again, and drops what it may.
  virtual void WakeWaitingPosters() {}
  // One interrupt message to every live client registered as interruptible.
  virtual void BroadcastInterrupt() = 0;

  // Requests that live only as long as the script holds their queue (subscriptions, listens, item
  // subscriptions): a request ties its action id to the queue's id while it runs. False when the
  // script has let go of that queue already (or it is gone): the request should end at once.
  virtual bool TieRequest(uint64_t /*id*/, uint64_t /*action_id*/) { return true; }
  virtual void UntieRequest(uint64_t /*id*/, uint64_t /*action_id*/) {}
  // The script let go of queue `id`: later ties are refused. Answers the action ids tied to it
  // (once), for the caller to end.
  virtual std::vector<uint64_t> EndQueue(uint64_t /*id*/) { return {}; }
};

class MessengerRegistryComponent final : public RuntimeComponentBase<MessengerRegistry, kMessengerRegistryId> {
 public:
  uint64_t Register(std::weak_ptr<MessagingClient> client, bool interruptible) override;
  void Unregister(uint64_t id) override;
  bool Deliver(uint64_t id, const MessagePtr& message) override;
  OfferResult Offer(uint64_t id, const MessagePtr& message, const std::shared_ptr<RoomWaiter>& waiter) override;
  void PassOnRoom(uint64_t id) override;
  void WakeWaitingPosters() override;
  void BroadcastInterrupt() override;
  bool TieRequest(uint64_t id, uint64_t action_id) override;
  void UntieRequest(uint64_t id, uint64_t action_id) override;
  std::vector<uint64_t> EndQueue(uint64_t id) override;
  // Removes every entry; posters waiting for space give up. Later deliveries return false.
  void Shutdown() override;

 private:
  // The live client under `id` and its entry lock; null when there is none.
  std::shared_ptr<MessagingClient> FindClient(uint64_t id, std::shared_ptr<Common::CriticalSection>* entry_lock);

  struct Entry {
    std::weak_ptr<MessagingClient> client;
    bool interruptible = false;
    std::shared_ptr<Common::CriticalSection> lock;  // serialises bulk posts to this client
    bool ended = false;                              // the script let go of the queue
    std::set<uint64_t> requests;                     // the action ids tied to it
  };

  Common::CriticalSection lock_;
  std::map<uint64_t, Entry> entries_;
  uint64_t counter_ = 0;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_MESSENGER_REGISTRY_H_
