// Connectivity::Connection: the framed link to one peer process, and the handlers through which
// it reports what arrives.
//
// A connection sends requests and replies as packets, pairs incoming replies with the requests
// waiting for them, hands incoming requests to one request handler and the state of the link to
// one status handler. Every callback runs on the connection's reader thread. Any thread may send.
// Handlers are not owned: clearing one waits until a running callback of it has returned, and no
// callback reaches it afterwards. Reply handlers are held weakly; one that is gone when its reply
// arrives is not called.
#ifndef VELRUN_CONNECTIVITY_CONNECTION_H_
#define VELRUN_CONNECTIVITY_CONNECTION_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "common/error.h"
#include "connectivity/client_info.h"
#include "connectivity/packet.h"

namespace Connectivity {

class Connection;

// What the processor reports to its connection.
class PacketHandler {
 public:
  virtual ~PacketHandler() = default;
  virtual void OnPacket(uint8_t kind, const uint64_t& id, const uint8_t* data, uint32_t length) = 0;
  virtual void OnClosed() = 0;
  virtual void OnError(const Common::Error& error) = 0;
};

class ConnectionStatusHandler {
 public:
  virtual ~ConnectionStatusHandler() = default;
  // The link closed by itself (not by the owner's Close).
  virtual void OnClosed(Connection& connection) = 0;
  virtual void OnError(Connection& connection, const Common::Error& error) = 0;
  // The peer's ClientInfo arrived; `info` is the record after it was read.
  virtual void OnClientInfo(Connection* connection, const ConnectionInfo& info) = 0;
};

class ConnectionRequestHandler {
 public:
  virtual ~ConnectionRequestHandler() = default;
  // `packet` is valid only during the call.
  virtual void OnRequest(Connection& connection, const uint64_t& id, const Packet& packet) = 0;
  virtual void OnOneWay(Connection& connection, const uint64_t& id, const Packet& packet) = 0;
  // The peer no longer waits for the reply to request `id`.
  virtual void OnCancel(Connection& connection, const uint64_t& id) = 0;
};

// The value of SendRequest's `context`, handed unchanged to OnRequestSent.
using RequestContext = uintptr_t;

class ReplyHandler {
 public:
  virtual ~ReplyHandler() = default;
  // `packet` is valid only during the call: a handler that keeps the bytes copies them.
  virtual void OnReply(Connection& connection, const uint64_t& id, const Packet& packet) = 0;
  virtual void OnRequestSent(Connection& connection, const uint64_t& id, RequestContext context) = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Null clears.
  virtual void SetStatusHandler(ConnectionStatusHandler* handler) = 0;
  virtual void SetRequestHandler(ConnectionRequestHandler* handler) = 0;
  // Starts dispatching what arrives. Throws Common::Error when no reader thread could be started.
  virtual void Open() = 0;
  // Closes the link for good; no OnClosed follows.
  virtual void Close() = 0;
  // True from construction until the link closed.
  virtual bool IsOpen() = 0;
  // Sends a request packet; true when it went out whole. `handler` receives its reply.
  virtual bool SendRequest(const Packet& body, std::weak_ptr<ReplyHandler> handler, RequestContext context) = 0;
  // As above, the body given in two pieces, `head` then `rest`, that go out one after the other
  // without being joined first: the peer receives one body.
  virtual bool SendRequest(const Packet& head, const Packet& rest, std::weak_ptr<ReplyHandler> handler,
                           RequestContext context) = 0;
  // Drops the waiting entry of `id`; a later reply is ignored. Always true.
  virtual bool ForgetReply(const uint64_t& id) = 0;
  virtual void SendReply(const uint64_t& id, const Packet& body) = 0;
  // As above, the body given as `head` then `rest`.
  virtual void SendReply(const uint64_t& id, const Packet& head, const Packet& rest) = 0;
  virtual ConnectionInfo GetClientInfo() = 0;
  virtual uint64_t GetId() = 0;
  // Lets a caller that waits for a reply read it on its own thread: reads and dispatches what
  // arrives until `done` answers true or the link ends; true when `done` answered true. A
  // connection that cannot read on the caller's thread answers `done()` at once, and the caller
  // waits as it would.
  virtual bool ReadUntil(const std::function<bool()>& done) { return done(); }
  // Makes the callers in ReadUntil ask their `done` again at once (a cancel from another thread):
  // one waiting for the next packet leaves that wait, the link going on.
  virtual void WakeCallers() {}
  // Whether the stream under the connection ended (for a session's channel: its session), though
  // the connection may not have heard of it yet.
  virtual bool StreamEnded() { return !IsOpen(); }
};

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_CONNECTION_H_
