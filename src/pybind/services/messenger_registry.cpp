#include "pybind/services/messenger_registry.h"

#include <vector>

#include "pybind/services/message_queue.h"

namespace PyBind {

uint64_t MessengerRegistryComponent::Register(std::weak_ptr<MessagingClient> client, bool interruptible) {
  Common::CriticalSection::ScopedLock hold(&lock_);
  const uint64_t id = ++counter_;
  Entry& entry = entries_[id];
  entry.client = std::move(client);
  entry.interruptible = interruptible;
  entry.lock = std::make_shared<Common::CriticalSection>();
  return id;
}

void MessengerRegistryComponent::Unregister(uint64_t id) {
  std::shared_ptr<Common::CriticalSection> entry_lock;
  {
    Common::CriticalSection::ScopedLock hold(&lock_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    entry_lock = found->second.lock;
  }
  // Never overlaps a bulk post made under the entry lock.
  Common::CriticalSection::ScopedLock serial(entry_lock.get());
  Common::CriticalSection::ScopedLock hold(&lock_);
  entries_.erase(id);
}

std::shared_ptr<MessagingClient> MessengerRegistryComponent::FindClient(
    uint64_t id, std::shared_ptr<Common::CriticalSection>* entry_lock) {
  Common::CriticalSection::ScopedLock hold(&lock_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return nullptr;
  *entry_lock = found->second.lock;
  return found->second.client.lock();
}

bool MessengerRegistryComponent::Deliver(uint64_t id, const MessagePtr& message) {
  std::shared_ptr<Common::CriticalSection> entry_lock;
  std::shared_ptr<MessagingClient> client = FindClient(id, &entry_lock);
  if (client == nullptr) return false;
  if (message->GetTypeId() <= kMessageCompletion) {
    client->Post(message);
  } else {
    Common::CriticalSection::ScopedLock serial(entry_lock.get());
    client->Post(message);
  }
  return true;  // `client` keeps the queue alive until Post has returned
}

OfferResult MessengerRegistryComponent::Offer(uint64_t id, const MessagePtr& message,
                                              const std::shared_ptr<RoomWaiter>& waiter) {
  std::shared_ptr<Common::CriticalSection> entry_lock;
  std::shared_ptr<MessagingClient> client = FindClient(id, &entry_lock);
  if (client == nullptr) return OfferResult::kGone;
  // Not under the entry lock: an offer never waits, and must not wait behind a report's post.
  return client->Offer(message, waiter);
}

void MessengerRegistryComponent::PassOnRoom(uint64_t id) {
  std::shared_ptr<Common::CriticalSection> entry_lock;
  if (std::shared_ptr<MessagingClient> client = FindClient(id, &entry_lock)) client->PassOnRoom();
}

void MessengerRegistryComponent::WakeWaitingPosters() {
  std::vector<std::shared_ptr<MessagingClient>> clients;
  {
    Common::CriticalSection::ScopedLock hold(&lock_);
    for (auto& [id, entry] : entries_)
      if (std::shared_ptr<MessagingClient> client = entry.client.lock()) clients.push_back(std::move(client));
  }
  for (const auto& client : clients) client->WakeAllWaiters();
}

void MessengerRegistryComponent::BroadcastInterrupt() {
  // The targets are held outside the map: posting may drop the last other reference to a queue,
  // whose destructor unregisters it from this map.
  std::vector<std::shared_ptr<MessagingClient>> targets;
  {
    Common::CriticalSection::ScopedLock hold(&lock_);
    for (auto& [id, entry] : entries_) {
      if (!entry.interruptible) continue;
      if (std::shared_ptr<MessagingClient> client = entry.client.lock()) targets.push_back(std::move(client));
    }
  }
  MessagePtr message = MakeInterruptMessage();
  for (const auto& client : targets) client->Post(message);
}

bool MessengerRegistryComponent::TieRequest(uint64_t id, uint64_t action_id) {
  Common::CriticalSection::ScopedLock hold(&lock_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.ended || found->second.client.expired()) return false;
  found->second.requests.insert(action_id);
  return true;
}

void MessengerRegistryComponent::UntieRequest(uint64_t id, uint64_t action_id) {
  Common::CriticalSection::ScopedLock hold(&lock_);
  auto found = entries_.find(id);
  if (found != entries_.end()) found->second.requests.erase(action_id);
}

std::vector<uint64_t> MessengerRegistryComponent::EndQueue(uint64_t id) {
  Common::CriticalSection::ScopedLock hold(&lock_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return {};
  found->second.ended = true;
  std::vector<uint64_t> ids(found->second.requests.begin(), found->second.requests.end());
  found->second.requests.clear();
  return ids;
}

void MessengerRegistryComponent::Shutdown() {
  std::vector<std::shared_ptr<MessagingClient>> clients;
  {
    Common::CriticalSection::ScopedLock hold(&lock_);
    for (auto& [id, entry] : entries_)
      if (std::shared_ptr<MessagingClient> client = entry.client.lock()) clients.push_back(client);
    entries_.clear();
  }
  for (auto& client : clients) client->Abandon();
  // The last references may be the Python queues' own; they go with the interpreter lock held
  // by the caller (the runtime shuts down on a Python thread).
}

}  // namespace PyBind
