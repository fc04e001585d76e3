#include "pybind/connectivity/connection_pool.h"

#include <utility>
#include <vector>

#include "common/message_catalogue.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/runtime.h"
#include "sessions/session_opener.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/connectivity/connection_pool.cpp");

Common::Error LocalPeerShutdown(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorLocalPeerShutdown,
                                       Common::MessageCatalogue::Wide(Common::Msg::PyLocalPeerShutdown));
}

Common::Error IdError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::Guid& id) {
  return Common::Error::CreateWithText(tag, code, FormatMessage(text, {Common::GuidToWString(id)}));
}

}  // namespace

ConnectionPoolComponent::ConnectionPoolComponent(std::shared_ptr<const ConnectionProtocols> protocols)
    : protocols_(std::move(protocols)) {}

ConnectionInfo ConnectionPoolComponent::ConnectLocal(const ConnectionParameters& parameters,
                                                     const std::shared_ptr<const Por::View::Unit>& session) {
  return Connect(parameters, session, [&](Binding::AccessPoint::StatusHandler& handler) {
    return protocols_->CreateLocalAccessPoint(parameters.protocol_id, handler);
  });
}

ConnectionInfo ConnectionPoolComponent::ConnectRemote(const ConnectionParameters& parameters,
                                                      const Binding::ConnectionTarget& target,
                                                      const std::shared_ptr<const Por::View::Unit>& session) {
  return Connect(parameters, session, [&](Binding::AccessPoint::StatusHandler& handler) {
    return protocols_->CreateRemoteAccessPoint(parameters.protocol_id, target, handler);
  });
}

ConnectionInfo ConnectionPoolComponent::Connect(const ConnectionParameters& parameters,
                                                const std::shared_ptr<const Por::View::Unit>& session,
                                                const MakeAccessPoint& make) {
  const uint32_t flags = protocols_->GetServiceFlags(parameters.protocol_id);
  const uint64_t serial = Reserve(parameters.connection_id);
  try {
    auto handler = std::make_shared<ConnectionStatusHandler>(parameters.connection_id, serial, weak_from_this());
    // The handler lives exactly as long as the access point that reports to it.
    std::shared_ptr<Binding::AccessPoint> access_point(make(*handler).release(),
                                                       [handler](Binding::AccessPoint* done) { delete done; });
    if (session != nullptr) {
      RuntimeHolder runtime(VELRUN_TAG(8));
      access_point = Core::Sessions::CreateSessionalAccessPoint(access_point, session, *runtime.GetUnitFactory());
    }
    return Open(parameters, flags, access_point, *handler, serial);
  } catch (...) {
    Unreserve(parameters.connection_id, serial);
    throw;
  }
}

ConnectionInfo ConnectionPoolComponent::Open(const ConnectionParameters& parameters, uint32_t flags,
                                             const std::shared_ptr<Binding::AccessPoint>& access_point,
                                             ConnectionStatusHandler& handler, uint64_t serial) {
  auto descriptor = std::make_shared<ConnectionDescriptor>(parameters, flags, access_point, handler);
  ConnectionInfo info = descriptor->GetInfo();
  info.serial = serial;
  Common::Error lost;
  bool shut_down = false;
  {
    Common::CriticalSection::ScopedLock hold(&map_lock_);
    auto it = map_.find(parameters.connection_id);
    shut_down = shut_down_ || it == map_.end() || it->second.serial != serial;
    if (!shut_down) {
      if (it->second.lost) {
        lost = it->second.reason;
        map_.erase(it);
      } else {
        it->second.descriptor = descriptor;
      }
    }
  }
  if (shut_down) {
    // The runtime shut down while the service answered: nothing may stay open.
    {
      Common::CriticalSection::ScopedLock hold(&messenger_lock_);
      descriptor->Close(LocalPeerShutdown(VELRUN_TAG(1)), true, true);
    }
    throw LocalPeerShutdown(VELRUN_TAG(2));
  }
  if (lost) CloseRemoved(descriptor, lost, false);
  return info;
}

uint64_t ConnectionPoolComponent::Reserve(const Common::Guid& id) {
  Common::CriticalSection::ScopedLock hold(&map_lock_);
  if (shut_down_) throw LocalPeerShutdown(VELRUN_TAG(3));
  if (map_.count(id) != 0) throw IdError(VELRUN_TAG(4), kErrorConnectionExists, Common::Msg::PyConnectionExists, id);
  Entry& entry = map_[id];
  entry.serial = ++serials_;
  return entry.serial;
}

void ConnectionPoolComponent::Unreserve(const Common::Guid& id, uint64_t serial) {
  Common::CriticalSection::ScopedLock hold(&map_lock_);
  auto it = map_.find(id);
  if (it != map_.end() && it->second.serial == serial && it->second.descriptor == nullptr) map_.erase(it);
}

std::shared_ptr<ConnectionDescriptor> ConnectionPoolComponent::Remove(const Common::Guid& id, uint64_t serial) {
  Common::CriticalSection::ScopedLock hold(&map_lock_);
  auto it = map_.find(id);
  if (it == map_.end() || it->second.descriptor == nullptr) return nullptr;
  if (serial != 0 && it->second.serial != serial) return nullptr;
  std::shared_ptr<ConnectionDescriptor> descriptor = std::move(it->second.descriptor);
  map_.erase(it);
  return descriptor;
}

void ConnectionPoolComponent::CloseRemoved(const std::shared_ptr<ConnectionDescriptor>& descriptor,
                                           const Common::Error& reason, bool by_local_request) {
  Common::CriticalSection::ScopedLock hold(&messenger_lock_);
  descriptor->Close(reason, by_local_request, false);
}

void ConnectionPoolComponent::Close(const Common::Guid& id) { CloseOpened(id, 0); }

void ConnectionPoolComponent::CloseOpened(const Common::Guid& id, uint64_t serial) {
  std::shared_ptr<ConnectionDescriptor> descriptor = Remove(id, serial);
  if (descriptor == nullptr) return;
  CloseRemoved(descriptor,
               Common::Error::CreateWithText(VELRUN_TAG(5), kErrorClosedByRequest,
                                             Common::MessageCatalogue::Wide(Common::Msg::PyClosedByRequest)),
               true);
}

void ConnectionPoolComponent::CloseByRemote(const Common::Guid& id, const Common::Error& reason) {
  std::shared_ptr<ConnectionDescriptor> descriptor = Remove(id, 0);
  if (descriptor != nullptr) CloseRemoved(descriptor, reason, false);
}

void ConnectionPoolComponent::CloseByNotice(const Common::Guid& id, uint64_t serial, const Common::Error& reason) {
  std::shared_ptr<ConnectionDescriptor> descriptor;
  {
    Common::CriticalSection::ScopedLock hold(&map_lock_);
    auto it = map_.find(id);
    if (it == map_.end() || it->second.serial != serial) return;
    if (it->second.descriptor == nullptr) {
      it->second.lost = true;
      it->second.reason = reason;
      return;
    }
    descriptor = std::move(it->second.descriptor);
    map_.erase(it);
  }
  CloseRemoved(descriptor, reason, false);
}

std::shared_ptr<ConnectionDescriptor> ConnectionPoolComponent::FindDescriptor(const Common::Guid& id) {
  Common::CriticalSection::ScopedLock hold(&map_lock_);
  auto it = map_.find(id);
  if (it == map_.end() || it->second.descriptor == nullptr)
    throw IdError(VELRUN_TAG(6), kErrorNoConnection, Common::Msg::PyNoConnection, id);
  return it->second.descriptor;
}

template <class Messenger>
std::shared_ptr<Messenger> ConnectionPoolComponent::Make(const Common::Guid& id,
                                                         std::shared_ptr<Messenger> (ConnectionDescriptor::*make)()) {
  std::shared_ptr<ConnectionDescriptor> descriptor = FindDescriptor(id);
  Common::CriticalSection::ScopedLock hold(&messenger_lock_);
  return ((*descriptor).*make)();
}

std::shared_ptr<DmlPostOffice> ConnectionPoolComponent::GetPostOffice(const Common::Guid& id) {
  return Make(id, &ConnectionDescriptor::MakePostOffice);
}

std::shared_ptr<DmlObjectRegistry> ConnectionPoolComponent::GetObjectRegistry(const Common::Guid& id) {
  return Make(id, &ConnectionDescriptor::MakeObjectRegistry);
}

std::shared_ptr<ProtectedStorageFacade> ConnectionPoolComponent::GetProtectedStorage(const Common::Guid& id) {
  return Make(id, &ConnectionDescriptor::MakeProtectedStorage);
}

std::shared_ptr<TolMessageProcessor> ConnectionPoolComponent::GetTolMessageProcessor(const Common::Guid& id) {
  return Make(id, &ConnectionDescriptor::MakeTolMessageProcessor);
}

std::shared_ptr<QarnProvider> ConnectionPoolComponent::GetQarnProvider(const Common::Guid& id) {
  return Make(id, &ConnectionDescriptor::MakeQarnProvider);
}

void ConnectionPoolComponent::Shutdown() {
  std::map<Common::Guid, Entry> old;
  {
    Common::CriticalSection::ScopedLock hold(&map_lock_);
    shut_down_ = true;
    old.swap(map_);
  }
  // Dropping an access point waits for its reader thread, which may need the interpreter lock.
  MultiThreadingUnlockIfHeld unlocked;
  {
    Common::CriticalSection::ScopedLock hold(&messenger_lock_);
    for (auto& [id, entry] : old) {
      if (entry.descriptor != nullptr) entry.descriptor->Close(LocalPeerShutdown(VELRUN_TAG(7)), true, true);
    }
  }
  old.clear();
}

}  // namespace PyBind
