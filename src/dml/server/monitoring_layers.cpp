#include "dml/server/monitoring_layers.h"

#include <utility>

#include "dml/server/completion_wrapper.h"

namespace Dml {
namespace {

// Announces the request with `announce`(monitor, id), then runs `call` through a handler that
// reports its end; without observers runs `call` on the caller's handler.
template <class Announce, class Call>
std::shared_ptr<Async::Job> Monitor(const std::shared_ptr<Monitoring::DmlActivityMonitor>& monitor,
                                    Async::ActionHandler& handler, Announce&& announce, Call&& call) {
  if (monitor->Empty()) return call(handler);
  const Monitoring::ActivityId id = monitor->NewActivityId();
  announce(*monitor, id);
  return Monitoring::CallMonitored(monitor, id, handler, std::forward<Call>(call));
}


}  // namespace

PostOfficeMonitoring::PostOfficeMonitoring(std::shared_ptr<PostOffice> inner,
                                           std::shared_ptr<Monitoring::DmlActivityMonitor> monitor)
    : inner_(std::move(inner)), monitor_(std::move(monitor)) {}

std::shared_ptr<Async::Job> PostOfficeMonitoring::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                            std::unique_ptr<Subscription>& out,
                                                            Async::ActionHandler& handler) {
  return Monitor(
      monitor_, handler, [&](Monitoring::DmlObserver& m, Monitoring::ActivityId id) { m.OnSubscribe(id, view); },
      [&](Async::ActionHandler& h) { return inner_->Subscribe(view, initial, out, h); });
}

std::shared_ptr<Async::Job> PostOfficeMonitoring::Report(const ViewSpec& view, ReportReader& reader,
                                                         Async::ActionHandler& handler) {
  return Monitor(
      monitor_, handler, [&](Monitoring::DmlObserver& m, Monitoring::ActivityId id) { m.OnReport(id, view); },
      [&](Async::ActionHandler& h) { return inner_->Report(view, reader, h); });
}

ObjectRegistryMonitoring::ObjectRegistryMonitoring(std::shared_ptr<ObjectRegistry> inner,
                                                   std::shared_ptr<Monitoring::DmlActivityMonitor> monitor)
    : inner_(std::move(inner)), monitor_(std::move(monitor)) {}

std::shared_ptr<Async::Job> ObjectRegistryMonitoring::Register(const UnitPtr& object, Async::ActionHandler& handler) {
  return Monitor(
      monitor_, handler,
      [&](Monitoring::DmlObserver& m, Monitoring::ActivityId id) {
        if (object) m.OnRegister(id, *object);
      },
      [&](Async::ActionHandler& h) { return inner_->Register(object, h); });
}

std::shared_ptr<Async::Job> ObjectRegistryMonitoring::Update(const UnitPtr& pattern, const UnitPtr& patch,
                                                             Async::ActionHandler& handler) {
  return Monitor(
      monitor_, handler,
      [&](Monitoring::DmlObserver& m, Monitoring::ActivityId id) {
        if (pattern && patch) m.OnUpdate(id, *pattern, *patch);
      },
      [&](Async::ActionHandler& h) { return inner_->Update(pattern, patch, h); });
}

std::shared_ptr<Async::Job> ObjectRegistryMonitoring::Unregister(const UnitPtr& pattern,
                                                                 Async::ActionHandler& handler) {
  return Monitor(
      monitor_, handler,
      [&](Monitoring::DmlObserver& m, Monitoring::ActivityId id) {
        if (pattern) m.OnUnregister(id, *pattern);
      },
      [&](Async::ActionHandler& h) { return inner_->Unregister(pattern, h); });
}

}  // namespace Dml
