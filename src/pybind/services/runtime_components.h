// The runtime components of the service scopes, by id: 1 connection protocols, 2 connection
// registry, 3 messenger registry, 4 stable-connection registry.
//
// Their service interfaces grow with the scopes that use them. The implementations of components 1,
// 2 and 4 are in pybind/connectivity.
#ifndef VELRUN_PYBIND_SERVICES_RUNTIME_COMPONENTS_H_
#define VELRUN_PYBIND_SERVICES_RUNTIME_COMPONENTS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "binding/access_point.h"
#include "binding/connection_target.h"
#include "binding/user.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/sync.h"
#include "pybind/services/forwarding_messengers.h"
#include "pybind/services/messenger_registry.h"
#include "pycommon/dml/dml_messengers.h"
#include "por/construction.h"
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
  // A new access point to the protocol's service on this computer; `handler` must outlive it.
  // 0x01FA000D for an unknown id, 0x01FA000F when the protocol has no local road; the factory's
  // error as it is.
  virtual std::unique_ptr<Binding::AccessPoint> CreateLocalAccessPoint(
      uint32_t id, Binding::AccessPoint::StatusHandler& handler) const = 0;
  // The same on the computer of `target`; 0x01FA0010 when the protocol has no remote road.
  virtual std::unique_ptr<Binding::AccessPoint> CreateRemoteAccessPoint(
      uint32_t id, const Binding::ConnectionTarget& target, Binding::AccessPoint::StatusHandler& handler) const = 0;
};

// What a script's connection is opened with.
struct ConnectionParameters {
  uint32_t protocol_id = 0;
  // The messenger id of the connection's queue; 0 without one.
  uint64_t queue_messenger_id = 0;
  Common::Guid connection_id;
};

// What an open gives back. The closed event and the close error are shared with the connection's
// descriptor, so the end of the connection shows through them after the descriptor is gone.
struct ConnectionInfo {
  // Manual reset; signalled once the connection is closed.
  std::shared_ptr<Common::Event> closed_event;
  // Empty while open; the error that closed it afterwards. Read once closed_event is signalled.
  std::shared_ptr<Common::Error> close_error;
  uint32_t protocol_id = 0;
  uint32_t service_flags = 0;
  // What the service reported of the user it accepted.
  Core::User connected_user;
  // Names this open among every open of the registry, so that the owner closes its own connection
  // only, never a later one of the same id.
  uint64_t serial = 0;
};

// The connections scripts open to service processes, by connection id.
class ConnectionRegistry {
 public:
  virtual ~ConnectionRegistry() = default;
  // Opens a connection to the protocol's service on this computer; with a session unit it runs in
  // a remote session opened with that data. 0x01FA0011 when the id is taken; the errors of the
  // protocol table, the access point and the session as they are. Waits for the service.
  virtual ConnectionInfo ConnectLocal(const ConnectionParameters& parameters,
                                      const std::shared_ptr<const Por::View::Unit>& session) = 0;
  // The same to the protocol's service on the computer of `target`.
  virtual ConnectionInfo ConnectRemote(const ConnectionParameters& parameters, const Binding::ConnectionTarget& target,
                                       const std::shared_ptr<const Por::View::Unit>& session) = 0;
  // Closes with 0x01FA0016; nothing for an id that is not registered. Waits for what the close
  // drops (call it without the interpreter lock).
  virtual void Close(const Common::Guid& id) = 0;
  // The same, only when the id's connection is the one the open of `serial` made.
  virtual void CloseOpened(const Common::Guid& id, uint64_t serial) = 0;
  // Closes with `reason`, as when the peer went away.
  virtual void CloseByRemote(const Common::Guid& id, const Common::Error& reason) = 0;
  // A new messenger on every call, over the connection's cached proxy. 0x01FA0012 for an id that
  // is not registered, 0x01FA0013 (the close error as cause) once it closed meanwhile, the missing
  // service's error when the protocol lacks it.
  virtual std::shared_ptr<DmlPostOffice> GetPostOffice(const Common::Guid& id) = 0;
  virtual std::shared_ptr<DmlObjectRegistry> GetObjectRegistry(const Common::Guid& id) = 0;
  virtual std::shared_ptr<ProtectedStorageFacade> GetProtectedStorage(const Common::Guid& id) = 0;
  virtual std::shared_ptr<TolMessageProcessor> GetTolMessageProcessor(const Common::Guid& id) = 0;
  // The item tree over the connection's remote post office: 0x01FA0037 without the item-tree flag,
  // then 0x01FA0035 without the Dml one. Marks the connection's remote session open, so that its
  // close by the owner closes that session too.
  virtual std::shared_ptr<QarnProvider> GetQarnProvider(const Common::Guid& id) = 0;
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

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_RUNTIME_COMPONENTS_H_
