#include "connectivity/stream_socket_connection.h"

#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "common/message_catalogue.h"
#include "common/trace.h"

namespace Connectivity {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("connectivity/stream_socket_connection.cpp");

constexpr uint32_t kErrorNoMemory = 2;

}  // namespace

StreamSocketConnection::StreamSocketConnection(std::unique_ptr<Network::StreamSocket> socket,
                                               const ConnectionInfo& info, bool administrator_flag, uint64_t id)
    : processor_(std::make_shared<PacketProcessor>(std::move(socket))),
      administrator_flag_(administrator_flag),
      info_(info),
      id_(id) {
  uint8_t body[kClientInfoSize];
  EncodeClientInfo(administrator_flag_ && info_.IsAdministrator != 0, body);
  if (!processor_->WritePacket(kPacketClientInfo, processor_->NextId(), body, kClientInfoSize)) {
    Common::TraceError(1, Common::Error::Create(VELRUN_TAG(1), kErrorConnectivity));
  }
}

StreamSocketConnection::~StreamSocketConnection() {
  {
    Common::CriticalSection::ScopedLock hold(&pending_lock_);
    for (auto& entry : pending_) entry.second.processor->WritePacket(kPacketCancel, entry.second.id, nullptr, 0);
    pending_.clear();
  }
  processor_->Shutdown();
  PacketProcessor::ReleaseWhenFinished(std::move(processor_));
}

void StreamSocketConnection::SetStatusHandler(ConnectionStatusHandler* handler) {
  Common::CriticalSection::ScopedLock hold(&status_handler_lock_);
  status_handler_ = handler;
}

void StreamSocketConnection::SetRequestHandler(ConnectionRequestHandler* handler) {
  Common::CriticalSection::ScopedLock hold(&request_handler_lock_);
  request_handler_ = handler;
}

void StreamSocketConnection::Open() {
  Common::CriticalSection::ScopedLock hold(&state_lock_);
  processor_->SetPacketHandler(std::weak_ptr<PacketHandler>(shared_from_this()));
  processor_->StartReader();
}

void StreamSocketConnection::Close() {
  {
    Common::CriticalSection::ScopedLock hold(&state_lock_);
    if (state_ == 1) return;
    state_ = 1;
  }
  processor_->Shutdown();
}

bool StreamSocketConnection::IsOpen() {
  Common::CriticalSection::ScopedLock hold(&state_lock_);
  return state_ != 1;
}

bool StreamSocketConnection::SendRequest(const Packet& body, std::weak_ptr<ReplyHandler> handler,
                                         RequestContext context) {
  return SendRequest(PacketDataProxy(), body, std::move(handler), context);
}

bool StreamSocketConnection::SendRequest(const Packet& head, const Packet& rest, std::weak_ptr<ReplyHandler> handler,
                                         RequestContext context) {
  const uint64_t id = processor_->NextId();
  const bool waits = !handler.expired();
  if (waits) {
    Common::CriticalSection::ScopedLock hold(&pending_lock_);
    pending_[id] = PendingReply{processor_, id, handler};
  }
  if (!processor_->WritePacket(kPacketRequest, id, head.GetData(), head.GetSize(), rest.GetData(), rest.GetSize())) {
    Common::CriticalSection::ScopedLock hold(&pending_lock_);
    pending_.erase(id);
    return false;
  }
  if (std::shared_ptr<ReplyHandler> sent = handler.lock()) sent->OnRequestSent(*this, id, context);
  return true;
}

bool StreamSocketConnection::ForgetReply(const uint64_t& id) {
  Common::CriticalSection::ScopedLock hold(&pending_lock_);
  pending_.erase(id);
  return true;
}

void StreamSocketConnection::SendReply(const uint64_t& id, const Packet& body) {
  processor_->WritePacket(kPacketReply, id, body.GetData(), body.GetSize());
}

void StreamSocketConnection::SendReply(const uint64_t& id, const Packet& head, const Packet& rest) {
  processor_->WritePacket(kPacketReply, id, head.GetData(), head.GetSize(), rest.GetData(), rest.GetSize());
}

bool StreamSocketConnection::ReadUntil(const std::function<bool()>& done) {
  // Outlives a callback that lets the connection go.
  const std::shared_ptr<StreamSocketConnection> self = shared_from_this();
  return processor_->ReadUntil(done);
}

ConnectionInfo StreamSocketConnection::GetClientInfo() {
  Common::CriticalSection::ScopedLock hold(&request_handler_lock_);
  return info_;
}

void StreamSocketConnection::OnPacket(uint8_t kind, const uint64_t& id, const uint8_t* data, uint32_t length) {
  Common::Error failure;
  try {
    Dispatch(kind, id, data, length);
    return;
  } catch (const Common::Error& error) {
    failure = error;
  } catch (const std::bad_alloc&) {
    failure = Common::Error::CreateWithText(VELRUN_TAG(2), kErrorNoMemory,
                                            Common::MessageCatalogue::Wide(Common::Msg::NetworkNotEnoughMemory));
  } catch (const std::exception& error) {
    // A handler's foreign exception ends this link, never the process.
    failure = Common::Error::CreateWithAnsiText(VELRUN_TAG(4), kErrorConnectivity, error.what());
  }
  EndAfterError(failure);
}

void StreamSocketConnection::EndAfterError(const Common::Error& error) {
  OnError(error);
  // The link ended by itself: the owner hears OnClosed once (unless it closed the link first), so
  // whatever stands on the link can let it go.
  processor_->Stop();
}

void StreamSocketConnection::Dispatch(uint8_t kind, const uint64_t& id, const uint8_t* data, uint32_t length) {
  switch (kind) {
    case kPacketRequest:
    case kPacketOneWay: {
      Common::CriticalSection::ScopedLock hold(&request_handler_lock_);
      if (request_handler_ == nullptr) return;
      const PacketDataProxy packet(data, length);
      if (kind == kPacketRequest) {
        request_handler_->OnRequest(*this, id, packet);
      } else {
        request_handler_->OnOneWay(*this, id, packet);
      }
      return;
    }
    case kPacketReply: {
      std::shared_ptr<ReplyHandler> handler;
      {
        Common::CriticalSection::ScopedLock hold(&pending_lock_);
        auto found = pending_.find(id);
        if (found == pending_.end()) return;
        handler = found->second.handler.lock();
        pending_.erase(found);
      }
      if (handler != nullptr) handler->OnReply(*this, id, PacketDataProxy(data, length));
      return;
    }
    case kPacketCancel: {
      Common::CriticalSection::ScopedLock hold(&request_handler_lock_);
      if (request_handler_ != nullptr) request_handler_->OnCancel(*this, id);
      return;
    }
    case kPacketClientInfo: {
      ConnectionInfo copy;
      {
        Common::CriticalSection::ScopedLock hold(&request_handler_lock_);
        ReadClientInfo(data, length, info_);
        copy = info_;
      }
      Common::CriticalSection::ScopedLock hold(&status_handler_lock_);
      if (status_handler_ == nullptr) return;
      Connection* proxy = proxy_.load();
      status_handler_->OnClientInfo(proxy != nullptr ? proxy : this, copy);
      return;
    }
    default:
      return;
  }
}

void StreamSocketConnection::OnClosed() {
  {
    Common::CriticalSection::ScopedLock hold(&state_lock_);
    if (state_ == 1) return;
    state_ = 1;
  }
  Common::CriticalSection::ScopedLock hold(&status_handler_lock_);
  if (status_handler_ != nullptr) status_handler_->OnClosed(*this);
}

void StreamSocketConnection::OnError(const Common::Error& error) {
  Common::CriticalSection::ScopedLock hold(&status_handler_lock_);
  if (status_handler_ != nullptr) status_handler_->OnError(*this, error);
}

Common::Error CreateStreamSocketConnection(std::unique_ptr<Network::StreamSocket> socket, const ConnectionInfo& info,
                                           std::unique_ptr<Connection>& connection) {
  try {
    auto made = std::make_shared<StreamSocketConnection>(std::move(socket), info, true, ~uint64_t{0});
    auto proxy = std::make_unique<StreamSocketConnectionProxy>(made);
    made->SetProxy(proxy.get());
    connection = std::move(proxy);
    return Common::Error();
  } catch (const std::bad_alloc&) {
    return Common::Error::Create(VELRUN_TAG(3), kErrorConnectivity);
  }
}

}  // namespace Connectivity
