// Connectivity::StreamSocketConnection: the one Connection, over a Network::StreamSocket through a
// PacketProcessor. Callers hold it only through the proxy that CreateStreamSocketConnection hands
// out; destroying the proxy cancels the requests still waiting for replies towards the peer (one
// kind-4 packet each), ends the link at once and hands the processor to the deferred-release
// service, so the connection may go from inside one of its own callbacks.
//
// Lock order: a handler lock (request, then status) before the pending lock; the state lock is
// never held across a callback.
#ifndef VELRUN_CONNECTIVITY_STREAM_SOCKET_CONNECTION_H_
#define VELRUN_CONNECTIVITY_STREAM_SOCKET_CONNECTION_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "common/error.h"
#include "common/sync.h"
#include "connectivity/connection.h"
#include "connectivity/packet_processor.h"
#include "network/stream_socket.h"

namespace Connectivity {

class StreamSocketConnectionProxy;

class StreamSocketConnection : public Connection,
                               public PacketHandler,
                               public std::enable_shared_from_this<StreamSocketConnection> {
 public:
  // Sends the ClientInfo packet at once; a failed send is traced and leaves the connection open
  // with every later send failing.
  StreamSocketConnection(std::unique_ptr<Network::StreamSocket> socket, const ConnectionInfo& info,
                         bool administrator_flag, uint64_t id);
  ~StreamSocketConnection() override;

  // Connection
  void SetStatusHandler(ConnectionStatusHandler* handler) override;
  void SetRequestHandler(ConnectionRequestHandler* handler) override;
  void Open() override;
  void Close() override;
  bool IsOpen() override;
  bool SendRequest(const Packet& body, std::weak_ptr<ReplyHandler> handler, RequestContext context) override;
  bool SendRequest(const Packet& head, const Packet& rest, std::weak_ptr<ReplyHandler> handler,
                   RequestContext context) override;
  bool ForgetReply(const uint64_t& id) override;
  void SendReply(const uint64_t& id, const Packet& body) override;
  void SendReply(const uint64_t& id, const Packet& head, const Packet& rest) override;
  ConnectionInfo GetClientInfo() override;
  uint64_t GetId() override { return id_; }
  bool ReadUntil(const std::function<bool()>& done) override;
  void WakeCallers() override { processor_->WakeCallers(); }
  bool StreamEnded() override { return processor_->StreamEnded(); }

  // PacketHandler
  void OnPacket(uint8_t kind, const uint64_t& id, const uint8_t* data, uint32_t length) override;
  void OnClosed() override;
  void OnError(const Common::Error& error) override;

  void SetProxy(Connection* proxy) { proxy_ = proxy; }

 private:
  struct PendingReply {
    std::shared_ptr<PacketProcessor> processor;
    uint64_t id;
    std::weak_ptr<ReplyHandler> handler;
  };

  void Dispatch(uint8_t kind, const uint64_t& id, const uint8_t* data, uint32_t length);
  // Reports `error`, then ends the link as the peer's end would: OnClosed follows.
  void EndAfterError(const Common::Error& error);

  std::shared_ptr<PacketProcessor> processor_;
  bool administrator_flag_;
  std::map<uint64_t, PendingReply> pending_;
  int32_t state_ = 0;  // 0 open, 1 closed
  Common::CriticalSection state_lock_;
  Common::CriticalSection pending_lock_;
  Common::CriticalSection request_handler_lock_;
  Common::CriticalSection status_handler_lock_;
  ConnectionRequestHandler* request_handler_ = nullptr;
  ConnectionStatusHandler* status_handler_ = nullptr;
  ConnectionInfo info_;
  uint64_t id_;
  std::atomic<Connection*> proxy_{nullptr};  // the proxy that owns this, while it lives
};

// What callers hold: forwards every operation; destroying it drops the connection.
class StreamSocketConnectionProxy : public Connection {
 public:
  explicit StreamSocketConnectionProxy(std::shared_ptr<StreamSocketConnection> connection)
      : connection_(std::move(connection)) {}
  ~StreamSocketConnectionProxy() override { connection_->SetProxy(nullptr); }

  void SetStatusHandler(ConnectionStatusHandler* handler) override { connection_->SetStatusHandler(handler); }
  void SetRequestHandler(ConnectionRequestHandler* handler) override { connection_->SetRequestHandler(handler); }
  void Open() override { connection_->Open(); }
  void Close() override { connection_->Close(); }
  bool IsOpen() override { return connection_->IsOpen(); }
  bool SendRequest(const Packet& body, std::weak_ptr<ReplyHandler> handler, RequestContext context) override {
    return connection_->SendRequest(body, std::move(handler), context);
  }
  bool SendRequest(const Packet& head, const Packet& rest, std::weak_ptr<ReplyHandler> handler,
                   RequestContext context) override {
    return connection_->SendRequest(head, rest, std::move(handler), context);
  }
  bool ForgetReply(const uint64_t& id) override { return connection_->ForgetReply(id); }
  void SendReply(const uint64_t& id, const Packet& body) override { connection_->SendReply(id, body); }
  void SendReply(const uint64_t& id, const Packet& head, const Packet& rest) override {
    connection_->SendReply(id, head, rest);
  }
  ConnectionInfo GetClientInfo() override { return connection_->GetClientInfo(); }
  uint64_t GetId() override { return connection_->GetId(); }
  bool ReadUntil(const std::function<bool()>& done) override { return connection_->ReadUntil(done); }
  void WakeCallers() override { connection_->WakeCallers(); }
  bool StreamEnded() override { return connection_->StreamEnded(); }

 private:
  std::shared_ptr<StreamSocketConnection> connection_;
};

// Builds a connection over `socket` (administrator flag enabled, id all ones) and hands out its
// proxy in `connection`. The ClientInfo was sent when this returns. Error 0xAF0002 when the
// connection could not be made.
Common::Error CreateStreamSocketConnection(std::unique_ptr<Network::StreamSocket> socket, const ConnectionInfo& info,
                                           std::unique_ptr<Connection>& connection);

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_STREAM_SOCKET_CONNECTION_H_
