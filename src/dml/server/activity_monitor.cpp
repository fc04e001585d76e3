#include "dml/server/activity_monitor.h"

#include <algorithm>

#include "common/trace.h"

namespace Dml {
namespace Monitoring {

const std::shared_ptr<DmlActivityMonitor>& DmlActivityMonitor::Instance() {
  static const std::shared_ptr<DmlActivityMonitor> monitor = std::make_shared<DmlActivityMonitor>();
  return monitor;
}

uint32_t DmlActivityMonitor::Register(std::shared_ptr<DmlObserver> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto entries = std::make_shared<Entries>(*entries_);
  const uint32_t id = next_registration_++;
  entries->push_back({id, std::move(observer)});
  count_.store(entries->size(), std::memory_order_release);
  entries_ = std::move(entries);
  return id;
}

void DmlActivityMonitor::Unregister(uint32_t id) {
  std::shared_ptr<const Entries> old;  // the observer goes outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(entries_->begin(), entries_->end(), [id](const Entry& entry) { return entry.id == id; });
  if (found == entries_->end()) return;
  auto entries = std::make_shared<Entries>(*entries_);
  entries->erase(entries->begin() + (found - entries_->begin()));
  count_.store(entries->size(), std::memory_order_release);
  old = std::exchange(entries_, std::move(entries));
}

std::shared_ptr<const DmlActivityMonitor::Entries> DmlActivityMonitor::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

template <class Event>
void DmlActivityMonitor::ForEach(Event&& event) {
  const std::shared_ptr<const Entries> entries = Snapshot();
  for (const Entry& entry : *entries) {
    try {
      event(*entry.observer);
    } catch (const Common::Error& error) {
      Common::TraceError(3, error);
    }
  }
}

ActivityId DmlActivityMonitor::NewActivityId() {
  if (Empty()) return BaseDmlObserver::NewActivityId();
  ActivityId largest = 0;
  ForEach([&](DmlObserver& observer) { largest = std::max(largest, observer.NewActivityId()); });
  return largest;
}

void DmlActivityMonitor::OnReport(ActivityId id, const ViewSpec& view) {
  ForEach([&](DmlObserver& observer) { observer.OnReport(id, view); });
}

void DmlActivityMonitor::OnSubscribe(ActivityId id, const ViewSpec& view) {
  ForEach([&](DmlObserver& observer) { observer.OnSubscribe(id, view); });
}

void DmlActivityMonitor::OnRegister(ActivityId id, const Por::View::Unit& object) {
  ForEach([&](DmlObserver& observer) { observer.OnRegister(id, object); });
}

void DmlActivityMonitor::OnUpdate(ActivityId id, const Por::View::Unit& pattern, const Por::View::Unit& patch) {
  ForEach([&](DmlObserver& observer) { observer.OnUpdate(id, pattern, patch); });
}

void DmlActivityMonitor::OnUnregister(ActivityId id, const Por::View::Unit& pattern) {
  ForEach([&](DmlObserver& observer) { observer.OnUnregister(id, pattern); });
}

void DmlActivityMonitor::OnCompleted(ActivityId id, const Common::Error& result, int64_t elapsed_ms) {
  ForEach([&](DmlObserver& observer) { observer.OnCompleted(id, result, elapsed_ms); });
}

void DmlActivityMonitor::OnBeginTransaction(ActivityId id, uint64_t transaction) {
  ForEach([&](DmlObserver& observer) { observer.OnBeginTransaction(id, transaction); });
}

void DmlActivityMonitor::OnCreate(ActivityId id, uint64_t transaction, const Por::View::Unit& object) {
  ForEach([&](DmlObserver& observer) { observer.OnCreate(id, transaction, object); });
}

void DmlActivityMonitor::OnUpdateObject(ActivityId id, uint64_t transaction, const Por::View::Unit& object,
                                        const Por::View::Unit& patch) {
  ForEach([&](DmlObserver& observer) { observer.OnUpdateObject(id, transaction, object, patch); });
}

void DmlActivityMonitor::OnDelete(ActivityId id, uint64_t transaction, const Por::View::Unit& object) {
  ForEach([&](DmlObserver& observer) { observer.OnDelete(id, transaction, object); });
}

void DmlActivityMonitor::OnRead(ActivityId id, uint64_t transaction, const ViewSpec& view) {
  ForEach([&](DmlObserver& observer) { observer.OnRead(id, transaction, view); });
}

void DmlActivityMonitor::OnSelectByKey(ActivityId id, uint64_t transaction, const Por::View::Unit& key) {
  ForEach([&](DmlObserver& observer) { observer.OnSelectByKey(id, transaction, key); });
}

void DmlActivityMonitor::OnCommit(ActivityId id, uint64_t transaction) {
  ForEach([&](DmlObserver& observer) { observer.OnCommit(id, transaction); });
}

void DmlActivityMonitor::OnRollback(ActivityId id, uint64_t transaction) {
  ForEach([&](DmlObserver& observer) { observer.OnRollback(id, transaction); });
}

void DmlActivityMonitor::OnEvent(ActivityId id, const std::shared_ptr<const void>& event) {
  ForEach([&](DmlObserver& observer) { observer.OnEvent(id, event); });
}

}  // namespace Monitoring
}  // namespace Dml
