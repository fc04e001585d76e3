// Stable connections: connections whose services someone else provides (a host program through
// the capsule, a local Dml database) and keeps valid until it unregisters them. The registry,
// runtime component 4, keeps per connection id its service flags and its four parts, and makes
// per-connection messengers from them on demand; StableConnection is the Python Service of one.
#ifndef VELRUN_PYBIND_CONNECTIVITY_STABLE_CONNECTIONS_H_
#define VELRUN_PYBIND_CONNECTIVITY_STABLE_CONNECTIONS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/guid.h"
#include "common/sync.h"
#include "por/construction.h"
#include "pybind/connectivity/connectivity_service.h"
#include "pybind/services/python_ref.h"
#include "pybind/services/runtime_components.h"

namespace PyBind {

class StableConnectionDescriptor : public Common::NonCopyable {
 public:
  StableConnectionDescriptor(const Common::Guid& id, uint32_t flags, const StableConnectionServices& services)
      : id_(id), flags_(flags), services_(services) {}

  // Each needs its service flag (else 0x01FA0035 / 0x01FA0036 / 0x01FA003A naming the id); all but
  // the protected storage also an open descriptor (else 0x01FA0013). Called under the registry's
  // messenger lock.
  std::shared_ptr<DmlPostOffice> MakePostOffice() const;
  std::shared_ptr<DmlObjectRegistry> MakeObjectRegistry() const;
  std::shared_ptr<TolMessageProcessor> MakeTolMessageProcessor() const;
  std::shared_ptr<ProtectedStorageFacade> MakeProtectedStorage() const;
  // Needs the item-tree flag (0x01FA0037), then the Dml one.
  std::shared_ptr<QarnProvider> MakeQarnProvider() const;
  // Drops the post office, object registry and processor; the credentials resolver stays.
  void Close();

 private:
  const Common::Guid id_;
  const uint32_t flags_;
  bool open_ = true;
  StableConnectionServices services_;
};

class StableConnectionRegistryComponent final
    : public RuntimeComponentBase<StableConnectionRegistry, kStableConnectionRegistryId> {
 public:
  void Register(const Common::Guid& id, uint32_t flags, const StableConnectionServices& services) override;
  void Unregister(const Common::Guid& id) override;
  std::shared_ptr<DmlPostOffice> GetPostOffice(const Common::Guid& id) override;
  std::shared_ptr<DmlObjectRegistry> GetObjectRegistry(const Common::Guid& id) override;
  std::shared_ptr<TolMessageProcessor> GetTolMessageProcessor(const Common::Guid& id) override;
  std::shared_ptr<ProtectedStorageFacade> GetProtectedStorage(const Common::Guid& id) override;
  std::shared_ptr<QarnProvider> GetQarnProvider(const Common::Guid& id) override;
  // Empties the registry and closes every descriptor it held.
  void Shutdown() override;

 private:
  // The descriptor, held for the call; 0x01FA0012 when the id is not registered.
  std::shared_ptr<StableConnectionDescriptor> FindDescriptor(const Common::Guid& id);
  // A messenger of the id's descriptor, made under the messenger lock.
  template <class Messenger>
  std::shared_ptr<Messenger> Make(const Common::Guid& id,
                                  std::shared_ptr<Messenger> (StableConnectionDescriptor::*make)() const);

  Common::CriticalSection map_lock_;
  // Taken while a messenger is made and while descriptors are closed; never while map_lock_ is held.
  Common::CriticalSection messenger_lock_;
  std::map<Common::Guid, std::shared_ptr<StableConnectionDescriptor>> map_;
};

// What the host gave when it registered a connection.
struct StableConnectionInfo {
  uint32_t service_id = 0;
  uint32_t service_flags = 0;
  Common::Guid connection_id;
  Common::Guid stable_id;
  std::shared_ptr<const Por::Construction::Unit> environment;
};

// The Service of a stable connection. It does not unregister the connection when it goes.
class StableConnection final : public ConnectivityService {
 public:
  StableConnection(const StableConnectionInfo& info, const boost::python::object& user_data)
      : info_(info), user_data_(user_data) {}

  boost::python::object GetId() override;
  boost::python::object GetUserData() override { return user_data_.Get(); }
  boost::python::object GetServiceId() override;
  boost::python::object GetServiceName() override;
  boost::python::object GetDml() override;
  boost::python::object GetQarn() override;
  // Needs the Dml service too: a connection without it has no activity service.
  boost::python::object GetTol() override;
  // 0x01FA003A without the protected-storage flag.
  boost::python::object GetProtectedStorage() override;
  // The messengers of the registry (the Python services over them come with their scopes).
  std::shared_ptr<TolMessageProcessor> GetTolMessageProcessor();
  std::shared_ptr<ProtectedStorageFacade> GetProtectedStorageFacade();
  const StableConnectionInfo& GetInfo() const { return info_; }

 private:
  StableConnectionInfo info_;
  PythonRef user_data_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_STABLE_CONNECTIONS_H_
