#include "dml/server/observer_registry_dispatcher.h"

#include <algorithm>
#include <set>

#include "dml/server/managed_core.h"

namespace Dml {
namespace {

Monitoring::DmlObserverRegistry* MonitorOf(const std::shared_ptr<CoreRecord>& record) {
  return record && record->core ? record->core->GetCore().GetDmlActivityMonitor() : nullptr;
}

}  // namespace

DmlObserverRegistryDispatcher::DmlObserverRegistryDispatcher(CoreRecordCollection& records,
                                                             std::shared_ptr<CoreDispatcherLogger> logger)
    : records_(records), logger_(std::move(logger)) {}

uint32_t DmlObserverRegistryDispatcher::Register(std::shared_ptr<Monitoring::DmlObserver> observer) {
  logger_->Log("DmlObserverRegistryDispatcher::Register");
  uint32_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_++;
    observers_.push_back({id, observer});
  }
  std::set<Monitoring::DmlObserverRegistry*> handled;
  CoreRecordAction visit([&](const std::shared_ptr<CoreRecord>& record) {
    Monitoring::DmlObserverRegistry* monitor = MonitorOf(record);
    if (monitor == nullptr || !handled.insert(monitor).second) return;
    const uint32_t in_monitor = monitor->Register(observer);
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_[record->id][id] = in_monitor;
  });
  records_.ForEach(visit);
  return id;
}

void DmlObserverRegistryDispatcher::Unregister(uint32_t id) {
  logger_->Log("DmlObserverRegistryDispatcher::Unregister");
  CoreRecordAction visit([&](const std::shared_ptr<CoreRecord>& record) {
    uint32_t in_monitor;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto core = registrations_.find(record->id);
      if (core == registrations_.end()) return;
      auto found = core->second.find(id);
      if (found == core->second.end()) return;
      in_monitor = found->second;
      core->second.erase(found);
    }
    if (Monitoring::DmlObserverRegistry* monitor = MonitorOf(record)) monitor->Unregister(in_monitor);
  });
  records_.ForEach(visit);
  std::shared_ptr<Monitoring::DmlObserver> released;  // goes outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(observers_.begin(), observers_.end(), [id](const Entry& entry) { return entry.id == id; });
  if (found == observers_.end()) return;
  released = std::move(found->observer);
  observers_.erase(found);
}

void DmlObserverRegistryDispatcher::UnregisterAll() {
  std::vector<uint32_t> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& entry : observers_) ids.push_back(entry.id);
  }
  for (uint32_t id : ids) Unregister(id);
}

bool DmlObserverRegistryDispatcher::Empty() const {
  logger_->Log("DmlObserverRegistryDispatcher::Empty");
  bool empty = true;
  CoreRecordAction visit([&](const std::shared_ptr<CoreRecord>& record) {
    if (!empty) return;
    if (Monitoring::DmlObserverRegistry* monitor = MonitorOf(record)) empty = monitor->Empty();
  });
  records_.ForEach(visit);
  return empty;
}

}  // namespace Dml
