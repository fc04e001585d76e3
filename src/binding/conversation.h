// Communication::Conversation: a numbered request/reply channel over one Connectivity::Connection,
// identified by a GUID. The client side sends requests and receives their replies through a
// Communication::RequestHandler per request, asks the peer to cancel a request and closes the
// conversation; the serving side receives requests, cancels and close notices through a
// Communication::ConversationHandler and answers with replies.
//
// Every callback runs on the connection's reader thread, or on a caller's thread inside ReadUntil;
// any thread may send. Users hold a
// conversation only through the object the factory hands out.
#ifndef VELRUN_BINDING_CONVERSATION_H_
#define VELRUN_BINDING_CONVERSATION_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "binding/request.h"
#include "common/error.h"
#include "common/guid.h"
#include "communication/reply_message.h"
#include "communication/request_message.h"
#include "connectivity/connection.h"

namespace Communication {

class Conversation;

class ConversationHandler {
 public:
  // `request` is valid only during the call; `referenceId` is always 0.
  virtual void OnRequest(Conversation& conversation, const uint64_t& messageId, RequestMessage& request,
                         const uint64_t& referenceId) = 0;
  // The peer closed the conversation.
  virtual void OnClosed(const Common::GuidTemplate& conversationId) = 0;
  // The peer asks to cancel request `cancelledMessageId`.
  virtual void OnCancel(const Common::GuidTemplate& conversationId, const uint64_t& cancelMessageId,
                        const uint64_t& cancelledMessageId) = 0;
  // Never called by the conversation; for the owner of the handler (a remote job passes it on to
  // the dispatcher).
  virtual void OnDisconnected(const Common::GuidTemplate& /*conversationId*/) {}
  virtual void OnError(const Common::Error& error) = 0;
  virtual ~ConversationHandler() = default;
};

class RequestHandler {
 public:
  // The reply to the request this handler was registered for; `messageId` is the reply's own
  // message id (0 for replies of this system).
  virtual void OnReply(Conversation& conversation, const uint64_t& messageId, ReplyMessage& reply) = 0;
  // Never called by the conversation; for the owner of the handler (a remote job fails with the
  // connectivity error).
  virtual void OnDisconnected() {}
  virtual ~RequestHandler() = default;
};

class Conversation {
 public:
  // Orderly close: with requests still pending, a close request is sent and the peer's answer
  // ends it.
  virtual void Close() = 0;
  virtual const Common::GuidTemplate& GetId() = 0;
  virtual uint64_t GetConnectionId() = 0;
  // Replaces the handler; waits for a running callback of the previous one. Null clears.
  virtual void SetHandler(ConversationHandler* handler) = 0;
  // Sends `request`; its reply goes to `handler`. The message id, 0 when nothing was sent. Throws
  // the request's encoding errors (0xAE0006 for a peer version this program cannot write).
  virtual uint64_t SendRequest(Binding::Request& request, std::weak_ptr<RequestHandler> handler,
                               const uint64_t& referenceId) = 0;
  // Answers request `requestId` of the peer; nothing is sent when it was answered already.
  virtual void SendReply(ReplyMessage& reply, const uint64_t& requestId) = 0;
  // Asks the peer to cancel `requestId`; the peer's answer reaches `handler`.
  virtual bool SendCancel(const uint64_t& requestId, std::weak_ptr<RequestHandler> handler) = 0;
  // For a caller that waits for a reply: reads and dispatches on the calling thread (callbacks
  // then run on it) until `done` answers true or the link ends, so the reply needs no hand-over
  // from the reader thread; true when `done` answered true. One that cannot answers `done()`.
  virtual bool ReadUntil(const std::function<bool()>& done) { return done(); }
  // Makes the callers in ReadUntil ask their `done` again at once (a cancel from another thread).
  virtual void WakeCallers() {}
  virtual ~Conversation() = default;
};

class ConversationInner : public Conversation {
 public:
  virtual bool Start() = 0;
};

class ConversationFactory {
 public:
  virtual ~ConversationFactory() = default;
  // A started conversation over `connection` (owned from now on). Throws Common::Error 0xAE0001
  // when no conversation id could be made.
  virtual std::unique_ptr<Conversation> Create(std::unique_ptr<Connectivity::Connection> connection,
                                               ConversationHandler* handler) = 0;
  virtual std::unique_ptr<Conversation> Create2(std::unique_ptr<Connectivity::Connection> connection) = 0;
};

}  // namespace Communication

#endif  // VELRUN_BINDING_CONVERSATION_H_
