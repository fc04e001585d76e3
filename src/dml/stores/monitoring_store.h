// Dml::MonitoringObjectStore: reports every transaction of the store and every operation of it to
// the Dml activity monitor (dml/server/activity_monitor.h). Each transaction takes the next serial
// number of the process when it begins (0, 1, 2, ... across all stores); each reported call gets an
// activity id, an event before the call and OnCompleted with its result before the caller's handler
// sees it. While nobody observes, a call costs one test and reaches the store below unchanged.
#ifndef VELRUN_DML_STORES_MONITORING_STORE_H_
#define VELRUN_DML_STORES_MONITORING_STORE_H_

#include <cstdint>
#include <memory>

#include "dml/server/activity_monitor.h"
#include "dml/stores/decorating_store.h"

namespace Dml {

class MonitoringObjectStore : public ObjectStore {
 public:
  MonitoringObjectStore(std::unique_ptr<ObjectStore> inner, std::shared_ptr<Monitoring::DmlActivityMonitor> monitor);

  // On success `out` holds a monitoring transaction over the inner one; on failure it is unchanged.
  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override;

 private:
  std::shared_ptr<Async::Job> Begin(uint64_t serial, std::unique_ptr<ObjectStoreTransaction>& out,
                                    Async::ActionHandler& handler);

  std::unique_ptr<ObjectStore> inner_;
  std::shared_ptr<Monitoring::DmlActivityMonitor> monitor_;
};

class MonitoringTransaction : public DelegatingObjectStoreTransaction {
 public:
  MonitoringTransaction(std::unique_ptr<ObjectStoreTransaction> inner,
                        std::shared_ptr<Monitoring::DmlActivityMonitor> monitor, uint64_t serial);

  uint64_t GetSerialNumber() const { return serial_; }

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& object, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> BeginIteration(const ReportSpecification& request, std::unique_ptr<ObjectIterator>& out,
                                             Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override;

 private:
  // Without observers `call(handler)`; else reports `event` with a new activity id and runs `call`
  // through a completion wrapper.
  template <class Event, class Call>
  std::shared_ptr<Async::Job> Monitor(Async::ActionHandler& handler, Event&& event, Call&& call) const;

  std::shared_ptr<Monitoring::DmlActivityMonitor> monitor_;
  const uint64_t serial_;
};

// The next transaction serial number of the process.
uint64_t NextTransactionSerialNumber();

}  // namespace Dml

#endif  // VELRUN_DML_STORES_MONITORING_STORE_H_
