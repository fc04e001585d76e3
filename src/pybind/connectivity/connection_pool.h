// The connection registry, runtime component 2: every connection scripts opened to a service
// process, by connection id, with what belongs to it (its access point and the proxies over it).
// A connection ends once: by its owner's close, by the peer (its access point's status notice),
// or at the runtime's shutdown; its actions are aborted and, except at shutdown, its queue hears
// of the end.
//
// The map lock guards the map alone; the messenger lock serialises the closes and the making of
// messengers, so a getter never sees a connection half closed. The map lock is never held while
// the messenger lock is taken. An id is reserved in the map before its access point is made, so
// a duplicate id fails before anything is opened.
#ifndef VELRUN_PYBIND_CONNECTIVITY_CONNECTION_POOL_H_
#define VELRUN_PYBIND_CONNECTIVITY_CONNECTION_POOL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "common/guid.h"
#include "common/sync.h"
#include "pybind/connectivity/connection_descriptor.h"
#include "pybind/services/runtime_components.h"

namespace PyBind {

class ConnectionPoolComponent final : public RuntimeComponentBase<ConnectionRegistry, kConnectionRegistryId>,
                                      public std::enable_shared_from_this<ConnectionPoolComponent> {
 public:
  // Access points come from `protocols`.
  explicit ConnectionPoolComponent(std::shared_ptr<const ConnectionProtocols> protocols);

  ConnectionInfo ConnectLocal(const ConnectionParameters& parameters,
                              const std::shared_ptr<const Por::View::Unit>& session) override;
  ConnectionInfo ConnectRemote(const ConnectionParameters& parameters, const Binding::ConnectionTarget& target,
                               const std::shared_ptr<const Por::View::Unit>& session) override;
  void Close(const Common::Guid& id) override;
  void CloseOpened(const Common::Guid& id, uint64_t serial) override;
  void CloseByRemote(const Common::Guid& id, const Common::Error& reason) override;
  std::shared_ptr<DmlPostOffice> GetPostOffice(const Common::Guid& id) override;
  std::shared_ptr<DmlObjectRegistry> GetObjectRegistry(const Common::Guid& id) override;
  std::shared_ptr<ProtectedStorageFacade> GetProtectedStorage(const Common::Guid& id) override;
  std::shared_ptr<TolMessageProcessor> GetTolMessageProcessor(const Common::Guid& id) override;
  std::shared_ptr<QarnProvider> GetQarnProvider(const Common::Guid& id) override;
  // Closes every connection with 0x01FA0014 and posts no message; later opens fail with it.
  void Shutdown() override;

  // A status notice of the open `serial`: closes that connection with `reason`, or, while it is
  // still opening, marks it to be closed as soon as it is registered.
  void CloseByNotice(const Common::Guid& id, uint64_t serial, const Common::Error& reason);

 private:
  struct Entry {
    std::shared_ptr<ConnectionDescriptor> descriptor;  // null while the open runs
    uint64_t serial = 0;
    bool lost = false;  // the peer went away while the open ran
    Common::Error reason;
  };

  using MakeAccessPoint =
      std::function<std::unique_ptr<Binding::AccessPoint>(Binding::AccessPoint::StatusHandler& handler)>;
  // Reserves the id, makes the access point (in the session when one is given) and registers it.
  ConnectionInfo Connect(const ConnectionParameters& parameters, const std::shared_ptr<const Por::View::Unit>& session,
                         const MakeAccessPoint& make);
  ConnectionInfo Open(const ConnectionParameters& parameters, uint32_t flags,
                      const std::shared_ptr<Binding::AccessPoint>& access_point, ConnectionStatusHandler& handler,
                      uint64_t serial);
  // Reserves the id for an open: 0x01FA0011 when it is taken, 0x01FA0014 after shutdown.
  uint64_t Reserve(const Common::Guid& id);
  void Unreserve(const Common::Guid& id, uint64_t serial);
  // Removes the id's registered connection (of `serial` unless it is 0); null when there is none.
  std::shared_ptr<ConnectionDescriptor> Remove(const Common::Guid& id, uint64_t serial);
  void CloseRemoved(const std::shared_ptr<ConnectionDescriptor>& descriptor, const Common::Error& reason,
                    bool by_local_request);
  // The registered descriptor, held for the call; 0x01FA0012 when there is none.
  std::shared_ptr<ConnectionDescriptor> FindDescriptor(const Common::Guid& id);
  template <class Messenger>
  std::shared_ptr<Messenger> Make(const Common::Guid& id, std::shared_ptr<Messenger> (ConnectionDescriptor::*make)());

  const std::shared_ptr<const ConnectionProtocols> protocols_;
  Common::CriticalSection map_lock_;
  Common::CriticalSection messenger_lock_;
  std::map<Common::Guid, Entry> map_;
  uint64_t serials_ = 0;
  bool shut_down_ = false;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_CONNECTION_POOL_H_
