// Dml::PostOfficeMonitoring and Dml::ObjectRegistryMonitoring: the layers of a core's chains that
// announce every request to the activity monitor (with a new activity id) and report its end with
// OnCompleted before the caller's handler hears of it. While nobody observes, a request costs one
// Empty test and reaches the inner layer unchanged.
#ifndef VELRUN_DML_SERVER_MONITORING_LAYERS_H_
#define VELRUN_DML_SERVER_MONITORING_LAYERS_H_

#include <memory>

#include "dml/post_office.h"
#include "dml/server/activity_monitor.h"

namespace Dml {

class PostOfficeMonitoring : public PostOffice {
 public:
  PostOfficeMonitoring(std::shared_ptr<PostOffice> inner, std::shared_ptr<Monitoring::DmlActivityMonitor> monitor);

  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

 private:
  const std::shared_ptr<PostOffice> inner_;
  const std::shared_ptr<Monitoring::DmlActivityMonitor> monitor_;
};

class ObjectRegistryMonitoring : public ObjectRegistry {
 public:
  ObjectRegistryMonitoring(std::shared_ptr<ObjectRegistry> inner,
                           std::shared_ptr<Monitoring::DmlActivityMonitor> monitor);

  std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Update(const UnitPtr& pattern, const UnitPtr& patch,
                                     Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) override;

 private:
  const std::shared_ptr<ObjectRegistry> inner_;
  const std::shared_ptr<Monitoring::DmlActivityMonitor> monitor_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_MONITORING_LAYERS_H_
