#include "dml/client/extensions/hive_guard.h"

namespace Dml {

void HiveGuard::Open(std::shared_ptr<void> keep) {
  std::unique_ptr<Async::ActionHive::DetachableHive> previous;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    previous = std::move(hive_);
    hive_ = std::make_unique<Async::ActionHive::DetachableHive>();
  }
  if (previous) previous->Detach(std::move(keep));
}

bool HiveGuard::IsOpen() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return hive_ != nullptr;
}

Async::ActionHive::RecordKey HiveGuard::AddAction(std::unique_ptr<Async::Action> action) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return hive_ ? hive_->AddAction(std::move(action)) : 0;
}

Async::ActionHive::RecordKey HiveGuard::AddCyclicAction(std::unique_ptr<Async::Action> action) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return hive_ ? hive_->AddCyclicAction(std::move(action)) : 0;
}

void HiveGuard::RemoveAction(Async::ActionHive::RecordKey key) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (hive_ && key != 0) hive_->RemoveAction(key);
}

std::shared_ptr<Async::Job> HiveGuard::WaitForEvents(Async::ActionHandler& handler) {
  std::unique_lock<std::recursive_mutex> lock(lock_);
  if (!hive_) {
    lock.unlock();
    return Async::CompleteWithSuccess(handler);
  }
  return hive_->Run(handler);
}

void HiveGuard::Detach(std::shared_ptr<void> keep) {
  std::unique_ptr<Async::ActionHive::DetachableHive> hive;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    hive = std::move(hive_);
  }
  if (hive) hive->Detach(std::move(keep));
}

}  // namespace Dml
