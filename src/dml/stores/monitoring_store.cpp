#include "dml/stores/monitoring_store.h"

#include <atomic>

#include "dml/client/options/report_specification.h"
#include "dml/server/completion_wrapper.h"
#include "dml/stores/call_through.h"
#include "dml/stores/wrapped_begin.h"

namespace Dml {
namespace {

std::atomic<uint64_t> g_next_serial{0};

}  // namespace

uint64_t NextTransactionSerialNumber() { return g_next_serial.fetch_add(1, std::memory_order_relaxed); }

MonitoringObjectStore::MonitoringObjectStore(std::unique_ptr<ObjectStore> inner,
                                             std::shared_ptr<Monitoring::DmlActivityMonitor> monitor)
    : inner_(std::move(inner)), monitor_(std::move(monitor)) {}

std::shared_ptr<Async::Job> MonitoringObjectStore::BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                                    Async::ActionHandler& handler) {
  const uint64_t serial = NextTransactionSerialNumber();
  if (monitor_->Empty()) return Begin(serial, out, handler);
  const Monitoring::ActivityId id = monitor_->NewActivityId();
  monitor_->OnBeginTransaction(id, serial);
  return Monitoring::CallMonitored(monitor_, id, handler, [&](Async::ActionHandler& h) { return Begin(serial, out, h); });
}

std::shared_ptr<Async::Job> MonitoringObjectStore::Begin(uint64_t serial, std::unique_ptr<ObjectStoreTransaction>& out,
                                                         Async::ActionHandler& handler) {
  return BeginWrapped(*inner_, out, handler,
                      [monitor = monitor_, serial](std::unique_ptr<ObjectStoreTransaction> inner) {
                        return std::make_unique<MonitoringTransaction>(std::move(inner), monitor, serial);
                      });
}

MonitoringTransaction::MonitoringTransaction(std::unique_ptr<ObjectStoreTransaction> inner,
                                             std::shared_ptr<Monitoring::DmlActivityMonitor> monitor, uint64_t serial)
    : DelegatingObjectStoreTransaction(std::move(inner)), monitor_(std::move(monitor)), serial_(serial) {}

template <class Event, class Call>
std::shared_ptr<Async::Job> MonitoringTransaction::Monitor(Async::ActionHandler& handler, Event&& event,
                                                           Call&& call) const {
  if (monitor_->Empty()) return call(handler);
  const Monitoring::ActivityId id = monitor_->NewActivityId();
  event(*monitor_, id);
  return Monitoring::CallMonitored(monitor_, id, handler, std::forward<Call>(call));
}

std::shared_ptr<Async::Job> MonitoringTransaction::CreateObject(const Por::View::Unit& object,
                                                                const ModificationResultPtr& result,
                                                                Async::ActionHandler& handler) {
  return Monitor(
      handler,
      [&](Monitoring::DmlObserver& observer, Monitoring::ActivityId id) { observer.OnCreate(id, serial_, object); },
      [&](Async::ActionHandler& h) { return GetInner().CreateObject(object, result, h); });
}

std::shared_ptr<Async::Job> MonitoringTransaction::UpdateObject(const Por::View::Unit& object,
                                                                const Por::View::Unit& patch,
                                                                const ModificationResultPtr& result,
                                                                Async::ActionHandler& handler) {
  return Monitor(
      handler,
      [&](Monitoring::DmlObserver& observer, Monitoring::ActivityId id) {
        observer.OnUpdateObject(id, serial_, object, patch);
      },
      [&](Async::ActionHandler& h) { return GetInner().UpdateObject(object, patch, result, h); });
}

std::shared_ptr<Async::Job> MonitoringTransaction::DeleteObject(const Por::View::Unit& object,
                                                                const ModificationResultPtr& result,
                                                                Async::ActionHandler& handler) {
  return Monitor(
      handler,
      [&](Monitoring::DmlObserver& observer, Monitoring::ActivityId id) { observer.OnDelete(id, serial_, object); },
      [&](Async::ActionHandler& h) { return GetInner().DeleteObject(object, result, h); });
}

std::shared_ptr<Async::Job> MonitoringTransaction::ReadCount(const ReportSpecification& request,
                                                             ObjectConsumer& consumer,
                                                             Async::ActionHandler& handler) const {
  return Monitor(
      handler,
      [&](Monitoring::DmlObserver& observer, Monitoring::ActivityId id) {
        observer.OnRead(id, serial_, request.GetViewSpec());
      },
      [&](Async::ActionHandler& h) { return GetInner().ReadCount(request, consumer, h); });
}

std::shared_ptr<Async::Job> MonitoringTransaction::ReadObjects(const ReportSpecification& request,
                                                               ObjectConsumer& consumer,
                                                               Async::ActionHandler& handler) const {
  return Monitor(
      handler,
      [&](Monitoring::DmlObserver& observer, Monitoring::ActivityId id) {
        observer.OnRead(id, serial_, request.GetViewSpec());
      },
      [&](Async::ActionHandler& h) { return GetInner().ReadObjects(request, consumer, h); });
}

std::shared_ptr<Async::Job> MonitoringTransaction::BeginIteration(const ReportSpecification& request,
                                                                  std::unique_ptr<ObjectIterator>& out,
                                                                  Async::ActionHandler& handler) const {
  return Monitor(
      handler,
      [&](Monitoring::DmlObserver& observer, Monitoring::ActivityId id) {
        observer.OnRead(id, serial_, request.GetViewSpec());
      },
      [&](Async::ActionHandler& h) { return GetInner().BeginIteration(request, out, h); });
}

std::shared_ptr<Async::Job> MonitoringTransaction::SelectObjectByKey(const Por::View::Unit& key,
                                                                     ObjectConsumer& consumer,
                                                                     Async::ActionHandler& handler) const {
  return Monitor(
      handler,
      [&](Monitoring::DmlObserver& observer, Monitoring::ActivityId id) { observer.OnSelectByKey(id, serial_, key); },
      [&](Async::ActionHandler& h) { return GetInner().SelectObjectByKey(key, consumer, h); });
}

std::shared_ptr<Async::Job> MonitoringTransaction::Commit(Async::ActionHandler& handler) {
  return Monitor(
      handler, [&](Monitoring::DmlObserver& observer, Monitoring::ActivityId id) { observer.OnCommit(id, serial_); },
      [&](Async::ActionHandler& h) { return GetInner().Commit(h); });
}

std::shared_ptr<Async::Job> MonitoringTransaction::Rollback(Async::ActionHandler& handler) {
  return Monitor(
      handler, [&](Monitoring::DmlObserver& observer, Monitoring::ActivityId id) { observer.OnRollback(id, serial_); },
      [&](Async::ActionHandler& h) { return GetInner().Rollback(h); });
}

}  // namespace Dml
