// The runtime components of the service scopes, by id: 1 connection protocols, 2 connection
// registry, 3 messenger registry, 4 stable-connection registry.
//
// Their service interfaces grow with the scopes that use them. The implementations of components 1
// and 4 are in pybind/connectivity.
#ifndef VELRUN_PYBIND_SERVICES_RUNTIME_COMPONENTS_H_
#define VELRUN_PYBIND_SERVICES_RUNTIME_COMPONENTS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/guid.h"
#include "pybind/services/forwarding_messengers.h"
#include "pybind/services/messenger_registry.h"
#include "pycommon/dml/dml_messengers.h"
#include "pycommon/runtime_component.h"

namespace PyBind {

class QarnProvider;

// The table of service families a connection can be made to.
class ConnectionProtocols {
 public:
  virtual ~ConnectionProtocols() = default;
  // The id of a short name (byte for byte); 0x01FA000C for an unknown name.
  virtual uint32_t FindByName(const std::string& name) const = 0;
  // 0x01FA000C for an unknown id.
  virtual std::string GetName(uint32_t id) const = 0;
  virtual uint32_t GetServiceFlags(uint32_t id) const = 0;
};

class ConnectionRegistry {
 public:
  virtual ~ConnectionRegistry() = default;
};

// The services of a stable connection, owned by whoever provides them (each may be empty).
struct StableConnectionServices {
  std::shared_ptr<Dml::PostOffice> post_office;
  std::shared_ptr<Dml::ObjectRegistry> object_registry;
  std::shared_ptr<Tol::MessageProcessor> processor;
  std::shared_ptr<AccessManagement::CredentialsResolverManagerInternal> resolver;
};

// Connections whose services someone else provides, by connection id.
class StableConnectionRegistry {
 public:
  virtual ~StableConnectionRegistry() = default;
  // 0x01FA0011 when the id is registered already (the first registration stays).
  virtual void Register(const Common::Guid& id, uint32_t flags, const StableConnectionServices& services) = 0;
  // An id that is not registered is ignored.
  virtual void Unregister(const Common::Guid& id) = 0;
  // A new messenger on every call; 0x01FA0012 for an id that is not registered.
  virtual std::shared_ptr<DmlPostOffice> GetPostOffice(const Common::Guid& id) = 0;
  virtual std::shared_ptr<DmlObjectRegistry> GetObjectRegistry(const Common::Guid& id) = 0;
  virtual std::shared_ptr<TolMessageProcessor> GetTolMessageProcessor(const Common::Guid& id) = 0;
  virtual std::shared_ptr<ProtectedStorageFacade> GetProtectedStorage(const Common::Guid& id) = 0;
  // The item tree over the connection's post office: 0x01FA0037 without the item-tree flag.
  virtual std::shared_ptr<QarnProvider> GetQarnProvider(const Common::Guid& id) = 0;
};

class ConnectionPoolComponent final : public RuntimeComponentBase<ConnectionRegistry, kConnectionRegistryId> {
 public:
  void Shutdown() override {}
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_RUNTIME_COMPONENTS_H_
