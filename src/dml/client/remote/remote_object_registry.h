// Dml::Client::RemoteObjectRegistry: the object editor of a connection to a remote Dml service.
// Register, Update and Unregister are each one call of the service's "ObjectManager", with deep
// copies of the caller's units, so the caller may let them go as soon as the call returns.
#ifndef VELRUN_DML_CLIENT_REMOTE_REMOTE_OBJECT_REGISTRY_H_
#define VELRUN_DML_CLIENT_REMOTE_REMOTE_OBJECT_REGISTRY_H_

#include <memory>

#include "binding/access_point.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {
namespace Client {

// Nothing in it changes after construction; it may go while its commands run.
class RemoteObjectRegistry final : public ObjectRegistry {
 public:
  // `factory` makes the copies and must outlive the registry.
  RemoteObjectRegistry(std::shared_ptr<Binding::AccessPoint> access_point, Por::Construction::UnitFactory& factory);
  ~RemoteObjectRegistry() override;

  std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) override;
  // "objectId" = `key`, then "patch" = `patch`.
  std::shared_ptr<Async::Job> Update(const UnitPtr& key, const UnitPtr& patch, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(const UnitPtr& key, Async::ActionHandler& handler) override;

 private:
  UnitPtr Copy(const UnitPtr& unit);

  const std::shared_ptr<Binding::AccessPoint> access_point_;
  Por::Construction::UnitFactory& factory_;
};

std::unique_ptr<ObjectRegistry> MakeRemoteObjectRegistry(std::shared_ptr<Binding::AccessPoint> access_point,
                                                         Por::Construction::UnitFactory& factory);

}  // namespace Client
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_REMOTE_REMOTE_OBJECT_REGISTRY_H_
