#include "pybind/connectivity/stable_connections.h"

#include <utility>

#include "common/message_catalogue.h"
#include "pybind/connectivity/connection_protocols.h"
#include "pybind/connectivity/protected_storage_service.h"
#include "pybind/dml/dml_service.h"
#include "pybind/qarn/global_tree.h"
#include "pybind/qarn/qarn_view.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/runtime.h"
#include "pybind/tol/tol_service.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/connectivity/stable_connections.cpp");

namespace bp = boost::python;

Common::Error ConnectionError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::Guid& id) {
  return Common::Error::CreateWithText(tag, code, FormatMessage(text, {Common::GuidToWString(id)}));
}

}  // namespace

std::shared_ptr<DmlPostOffice> StableConnectionDescriptor::MakePostOffice() const {
  if (!open_) throw MakeClosedConnectionError(VELRUN_TAG(9), id_);
  if ((flags_ & kServiceDml) == 0)
    throw ConnectionError(VELRUN_TAG(10), kErrorNoDmlService, Common::Msg::PyNoDmlService, id_);
  return std::make_shared<DmlPostOffice>(id_, services_.post_office);
}

std::shared_ptr<DmlObjectRegistry> StableConnectionDescriptor::MakeObjectRegistry() const {
  if (!open_) throw MakeClosedConnectionError(VELRUN_TAG(11), id_);
  if ((flags_ & kServiceDml) == 0)
    throw ConnectionError(VELRUN_TAG(12), kErrorNoDmlService, Common::Msg::PyNoDmlService, id_);
  return std::make_shared<DmlObjectRegistry>(id_, services_.object_registry);
}

std::shared_ptr<TolMessageProcessor> StableConnectionDescriptor::MakeTolMessageProcessor() const {
  if (!open_) throw MakeClosedConnectionError(VELRUN_TAG(1), id_);
  if ((flags_ & kServiceTol) == 0)
    throw ConnectionError(VELRUN_TAG(2), kErrorNoTolService, Common::Msg::PyNoTolService, id_);
  return std::make_shared<TolMessageProcessor>(id_, services_.processor);
}

std::shared_ptr<ProtectedStorageFacade> StableConnectionDescriptor::MakeProtectedStorage() const {
  if ((flags_ & kServiceProtectedStorage) == 0) {
    throw ConnectionError(VELRUN_TAG(3), kErrorNoProtectedStorage, Common::Msg::PyNoProtectedStorage, id_);
  }
  return std::make_shared<ProtectedStorageFacade>(id_, services_.resolver);
}

std::shared_ptr<QarnProvider> StableConnectionDescriptor::MakeQarnProvider() const {
  if (!open_) throw MakeClosedConnectionError(VELRUN_TAG(14), id_);
  if ((flags_ & kServiceQarn) == 0)
    throw ConnectionError(VELRUN_TAG(15), kErrorNoQarnService, Common::Msg::PyNoQarnService, id_);
  if ((flags_ & kServiceDml) == 0)
    throw ConnectionError(VELRUN_TAG(16), kErrorNoDmlService, Common::Msg::PyNoDmlService, id_);
  return MakeQarnProviderFacade(id_, (flags_ & kServiceQarnProxy) != 0,
                                std::make_shared<DmlPostOffice>(id_, services_.post_office));
}

void StableConnectionDescriptor::Close() {
  if (!open_) return;
  open_ = false;
  services_.post_office.reset();
  services_.object_registry.reset();
  services_.processor.reset();
}

void StableConnectionRegistryComponent::Register(const Common::Guid& id, uint32_t flags,
                                                 const StableConnectionServices& services) {
  Common::CriticalSection::ScopedLock hold(&map_lock_);
  if (map_.count(id) != 0)
    throw ConnectionError(VELRUN_TAG(4), kErrorConnectionExists, Common::Msg::PyConnectionExists, id);
  map_.emplace(id, std::make_shared<StableConnectionDescriptor>(id, flags, services));
}

void StableConnectionRegistryComponent::Unregister(const Common::Guid& id) {
  std::shared_ptr<StableConnectionDescriptor> removed;  // let go outside the lock
  Common::CriticalSection::ScopedLock hold(&map_lock_);
  auto it = map_.find(id);
  if (it == map_.end()) return;
  removed = std::move(it->second);
  map_.erase(it);
}

std::shared_ptr<StableConnectionDescriptor> StableConnectionRegistryComponent::FindDescriptor(const Common::Guid& id) {
  Common::CriticalSection::ScopedLock hold(&map_lock_);
  auto it = map_.find(id);
  if (it == map_.end())
    throw ConnectionError(VELRUN_TAG(5), kErrorNoConnection, Common::Msg::PyNoConnection, id);
  return it->second;
}

template <class Messenger>
std::shared_ptr<Messenger> StableConnectionRegistryComponent::Make(
    const Common::Guid& id, std::shared_ptr<Messenger> (StableConnectionDescriptor::*make)() const) {
  std::shared_ptr<StableConnectionDescriptor> descriptor = FindDescriptor(id);
  Common::CriticalSection::ScopedLock hold(&messenger_lock_);
  return ((*descriptor).*make)();
}

std::shared_ptr<DmlPostOffice> StableConnectionRegistryComponent::GetPostOffice(const Common::Guid& id) {
  return Make(id, &StableConnectionDescriptor::MakePostOffice);
}

std::shared_ptr<DmlObjectRegistry> StableConnectionRegistryComponent::GetObjectRegistry(const Common::Guid& id) {
  return Make(id, &StableConnectionDescriptor::MakeObjectRegistry);
}

std::shared_ptr<TolMessageProcessor> StableConnectionRegistryComponent::GetTolMessageProcessor(const Common::Guid& id) {
  return Make(id, &StableConnectionDescriptor::MakeTolMessageProcessor);
}

std::shared_ptr<ProtectedStorageFacade> StableConnectionRegistryComponent::GetProtectedStorage(const Common::Guid& id) {
  return Make(id, &StableConnectionDescriptor::MakeProtectedStorage);
}

std::shared_ptr<QarnProvider> StableConnectionRegistryComponent::GetQarnProvider(const Common::Guid& id) {
  return Make(id, &StableConnectionDescriptor::MakeQarnProvider);
}

void StableConnectionRegistryComponent::Shutdown() {
  std::map<Common::Guid, std::shared_ptr<StableConnectionDescriptor>> old;
  {
    Common::CriticalSection::ScopedLock hold(&map_lock_);
    old.swap(map_);
  }
  Common::CriticalSection::ScopedLock hold(&messenger_lock_);
  for (auto& entry : old) entry.second->Close();
}

bp::object StableConnection::GetId() { return GuidToPython(info_.connection_id); }

bp::object StableConnection::GetServiceId() { return FromUInt32(info_.service_id); }

bp::object StableConnection::GetServiceName() {
  RuntimeHolder runtime(VELRUN_TAG(6));
  return FromAsciiString(
      QueryRuntimeComponent<ConnectionProtocols>(runtime, kConnectionProtocolsId)->GetName(info_.service_id));
}

bp::object StableConnection::GetDml() {
  RuntimeHolder runtime(VELRUN_TAG(13));
  std::shared_ptr<StableConnectionRegistry> registry =
      QueryRuntimeComponent<StableConnectionRegistry>(runtime, kStableConnectionRegistryId);
  std::shared_ptr<DmlPostOffice> post_office = registry->GetPostOffice(info_.connection_id);
  std::shared_ptr<DmlObjectRegistry> object_registry = registry->GetObjectRegistry(info_.connection_id);
  return MakeDmlServiceObject(info_.connection_id, user_data_.Get(), std::move(post_office),
                              std::move(object_registry));
}

bp::object StableConnection::GetQarn() {
  RuntimeHolder runtime(VELRUN_TAG(17));
  std::shared_ptr<QarnProvider> provider =
      QueryRuntimeComponent<StableConnectionRegistry>(runtime, kStableConnectionRegistryId)
          ->GetQarnProvider(info_.connection_id);
  return MakeQarnServiceObject(std::move(provider), user_data_.Get());
}

bp::object StableConnection::GetTol() {
  RuntimeHolder runtime(VELRUN_TAG(18));
  std::shared_ptr<StableConnectionRegistry> registry =
      QueryRuntimeComponent<StableConnectionRegistry>(runtime, kStableConnectionRegistryId);
  std::shared_ptr<DmlPostOffice> post_office = registry->GetPostOffice(info_.connection_id);
  std::shared_ptr<TolMessageProcessor> processor = registry->GetTolMessageProcessor(info_.connection_id);
  TolEndpoint endpoint;
  endpoint.kind = TolEndpoint::kStableConnection;
  endpoint.tol_proxy = (info_.service_flags & kServiceTolProxy) != 0;
  endpoint.stable_id = info_.stable_id;
  endpoint.environment = info_.environment;
  return MakeTolServiceObject(endpoint, user_data_.Get(), std::move(processor), std::move(post_office));
}

bp::object StableConnection::GetProtectedStorage() { return MakeProtectedStorageObject(GetProtectedStorageFacade()); }

std::shared_ptr<TolMessageProcessor> StableConnection::GetTolMessageProcessor() {
  RuntimeHolder runtime(VELRUN_TAG(7));
  return QueryRuntimeComponent<StableConnectionRegistry>(runtime, kStableConnectionRegistryId)
      ->GetTolMessageProcessor(info_.connection_id);
}

std::shared_ptr<ProtectedStorageFacade> StableConnection::GetProtectedStorageFacade() {
  RuntimeHolder runtime(VELRUN_TAG(8));
  return QueryRuntimeComponent<StableConnectionRegistry>(runtime, kStableConnectionRegistryId)
      ->GetProtectedStorage(info_.connection_id);
}

}  // namespace PyBind
