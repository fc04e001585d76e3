// Dml::DmlObserverRegistryDispatcher: the observer registry a core dispatcher hands out. It
// registers each observer with the activity monitor of every core it has (once per monitor, however
// many cores share it); cores registered later do not receive it.
#ifndef VELRUN_DML_SERVER_OBSERVER_REGISTRY_DISPATCHER_H_
#define VELRUN_DML_SERVER_OBSERVER_REGISTRY_DISPATCHER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dml/server/activity_monitor.h"
#include "dml/server/core_dispatcher_log.h"
#include "dml/server/core_records.h"

namespace Dml {

class DmlObserverRegistryDispatcher : public Monitoring::DmlObserverRegistry {
 public:
  DmlObserverRegistryDispatcher(CoreRecordCollection& records, std::shared_ptr<CoreDispatcherLogger> logger);

  // Ids count up from 0.
  uint32_t Register(std::shared_ptr<Monitoring::DmlObserver> observer) override;
  void Unregister(uint32_t id) override;
  // True when the monitors of all cores are empty.
  bool Empty() const override;
  // Unregisters every observer still registered (the core dispatcher's end: the monitors outlive it).
  void UnregisterAll();

 private:
  struct Entry {
    uint32_t id;
    std::shared_ptr<Monitoring::DmlObserver> observer;
  };

  CoreRecordCollection& records_;
  const std::shared_ptr<CoreDispatcherLogger> logger_;
  // Guards the fields below; never held while a monitor or the collection is called.
  mutable std::mutex mutex_;
  uint32_t next_id_ = 0;
  std::vector<Entry> observers_;
  // Core id -> (id of this registry -> id the core's monitor gave).
  std::map<uint32_t, std::map<uint32_t, uint32_t>> registrations_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_OBSERVER_REGISTRY_DISPATCHER_H_
