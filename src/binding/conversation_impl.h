// Communication::ConversationImpl: the conversation over one connection, with its factory, the
// proxy users hold and the per-request reply handler (Communication::RequestHandlerCrutch).
//
// States (the framework's state word): 0 stopped, 1 open, 2 closing, 3 closed. Only an open
// conversation sends requests, replies and cancels; incoming packets are handled in every state.
// Locks, each guarding one item: A the pending requests, B the message-id counter, C the handler
// (held across every handler call, so SetHandler waits for a running callback), D the incoming
// requests. C is the outermost; A, B and D are never held together. Every event and every send
// first takes a strong reference to the conversation, so one whose last user is going away
// ignores late events.
#ifndef VELRUN_BINDING_CONVERSATION_IMPL_H_
#define VELRUN_BINDING_CONVERSATION_IMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "binding/conversation.h"
#include "binding/conversation_packet.h"
#include "common/sync.h"
#include "communication/message_factory.h"
#include "connectivity/connection.h"
#include "network/multithread_framework.h"

namespace Communication {

class ConversationImpl;

// The reply handler of one sent request: hands the reply to the caller's handler once, then
// leaves the conversation's table. A stopped crutch is deaf.
class RequestHandlerCrutch : public Connectivity::ReplyHandler,
                             public Network::MultithreadFramework,
                             public std::enable_shared_from_this<RequestHandlerCrutch> {
 public:
  RequestHandlerCrutch(std::weak_ptr<ConversationImpl> conversation, std::weak_ptr<RequestHandler> handler,
                       uint64_t id, uint8_t version);

  void OnReply(Connectivity::Connection& connection, const uint64_t& id, const Connectivity::Packet& packet) override;
  void OnRequestSent(Connectivity::Connection&, const uint64_t&, Connectivity::RequestContext) override {}

  uint64_t GetMessageId() const { return id_; }

 private:
  std::weak_ptr<RequestHandler> handler_;
  std::weak_ptr<ConversationImpl> conversation_;
  MessageFactoryImpl factory_;
  [[maybe_unused]] uint8_t version_;
  uint64_t id_;
};

class ConversationImpl : public ConversationInner,
                         public Connectivity::ConnectionStatusHandler,
                         public Connectivity::ConnectionRequestHandler,
                         public Connectivity::ReplyHandler,
                         public Network::MultithreadFramework,
                         public std::enable_shared_from_this<ConversationImpl> {
 public:
  static constexpr uint32_t kStopped = 0;
  static constexpr uint32_t kOpen = 1;
  static constexpr uint32_t kClosing = 2;
  static constexpr uint32_t kClosed = 3;

  ConversationImpl(const Common::GuidTemplate& id, std::unique_ptr<Connectivity::Connection> connection,
                   ConversationHandler* handler, uint8_t version);
  ~ConversationImpl() override;

  // Conversation
  void Close() override;
  const Common::GuidTemplate& GetId() override { return id_; }
  uint64_t GetConnectionId() override { return connection_->GetId(); }
  bool ReadUntil(const std::function<bool()>& done) override;
  void WakeCallers() override { connection_->WakeCallers(); }
  void SetHandler(ConversationHandler* handler) override;
  uint64_t SendRequest(Binding::Request& request, std::weak_ptr<RequestHandler> handler,
                       const uint64_t& referenceId) override;
  void SendReply(ReplyMessage& reply, const uint64_t& requestId) override;
  bool SendCancel(const uint64_t& requestId, std::weak_ptr<RequestHandler> handler) override;
  // ConversationInner: from state 0 or 3 to 1; false when the connection is closed.
  bool Start() override;

  // ConnectionStatusHandler
  void OnClosed(Connectivity::Connection& connection) override;
  void OnError(Connectivity::Connection& connection, const Common::Error& error) override;
  void OnClientInfo(Connectivity::Connection* connection, const Connectivity::ConnectionInfo& info) override;
  // ConnectionRequestHandler
  void OnRequest(Connectivity::Connection& connection, const uint64_t& id, const Connectivity::Packet& packet) override;
  void OnOneWay(Connectivity::Connection& connection, const uint64_t& id, const Connectivity::Packet& packet) override;
  void OnCancel(Connectivity::Connection&, const uint64_t&) override {}
  // ReplyHandler: the answer to this conversation's own close request.
  void OnReply(Connectivity::Connection& connection, const uint64_t& id, const Connectivity::Packet& packet) override;
  void OnRequestSent(Connectivity::Connection&, const uint64_t&, Connectivity::RequestContext) override {}

  uint8_t GetConnectivityVersion() const { return version_.load(); }
  // Removes (and stops) the pending request `id`.
  void RemoveCrutch(uint64_t id);

 protected:
  bool OnStart(void* argument) override;
  bool OnStop(void* argument) override;
  bool ChangeState(const StateSwap& swap, uint32_t target) override;

 private:
  uint64_t NextId();
  // Builds and sends one request-kind packet; true when it went out.
  bool SendPacket(uint32_t kind, uint64_t message_id, uint64_t reference_id, const Connectivity::Packet& payload,
                  std::weak_ptr<Connectivity::ReplyHandler> reply_handler);
  // Sends one reply-kind packet answering connectivity packet `packet_id`.
  void SendReplyPacket(uint64_t packet_id, const ConversationHeader& header, const Connectivity::Packet& payload);
  void Remember(uint64_t message_id, uint64_t packet_id);
  // Remembers a received cancel while the request it names is remembered and has no cancel yet.
  void RememberCancel(uint64_t cancel_id, uint64_t packet_id, uint64_t request_id);
  // The packet id remembered for `message_id`, taken out; false when there is none.
  bool TakeRemembered(uint64_t message_id, uint64_t& packet_id);
  void HandleIncoming(const uint64_t& packet_id, const Connectivity::Packet& packet, bool remember);
  // The orderly close; `received` is the peer's close request when answering one.
  void CloseWith(const ConversationPacket* received);
  std::shared_ptr<ConversationImpl> Self();

  Common::CriticalSection pending_lock_;  // A
  std::map<uint64_t, std::shared_ptr<RequestHandlerCrutch>> pending_;
  std::unique_ptr<Connectivity::Connection> connection_;
  MessageFactoryImpl factory_;
  std::atomic<uint8_t> version_;
  Common::CriticalSection id_lock_;  // B
  uint64_t counter_ = 0;
  Common::CriticalSection handler_lock_;  // C
  ConversationHandler* handler_;
  Common::GuidTemplate id_;
  Common::CriticalSection incoming_lock_;  // D
  std::map<uint64_t, uint64_t> incoming_;
  // The remembered cancels: request id to cancel id, and back.
  std::map<uint64_t, uint64_t> cancel_of_;
  std::map<uint64_t, uint64_t> cancelled_by_;
};

// What users hold: forwards every operation; destroying it drops the conversation.
class ConversationProxy : public ConversationInner {
 public:
  explicit ConversationProxy(std::shared_ptr<ConversationImpl> conversation)
      : conversation_(std::move(conversation)) {}
  void Close() override { conversation_->Close(); }
  const Common::GuidTemplate& GetId() override { return conversation_->GetId(); }
  uint64_t GetConnectionId() override { return conversation_->GetConnectionId(); }
  void SetHandler(ConversationHandler* handler) override { conversation_->SetHandler(handler); }
  uint64_t SendRequest(Binding::Request& request, std::weak_ptr<RequestHandler> handler,
                       const uint64_t& referenceId) override {
    return conversation_->SendRequest(request, std::move(handler), referenceId);
  }
  void SendReply(ReplyMessage& reply, const uint64_t& requestId) override { conversation_->SendReply(reply, requestId); }
  bool SendCancel(const uint64_t& requestId, std::weak_ptr<RequestHandler> handler) override {
    return conversation_->SendCancel(requestId, std::move(handler));
  }
  bool ReadUntil(const std::function<bool()>& done) override { return conversation_->ReadUntil(done); }
  void WakeCallers() override { conversation_->WakeCallers(); }
  bool Start() override { return conversation_->Start(); }

  // The state word, for tests and diagnostics.
  uint32_t GetState() const { return conversation_->GetState(); }

 private:
  std::shared_ptr<ConversationImpl> conversation_;
};

class ConversationFactoryImpl : public ConversationFactory {
 public:
  // `version`: the connectivity version of request messages until the peer's ClientInfo arrives.
  explicit ConversationFactoryImpl(uint8_t version) : version_(version) {}
  std::unique_ptr<Conversation> Create(std::unique_ptr<Connectivity::Connection> connection,
                                       ConversationHandler* handler) override;
  std::unique_ptr<Conversation> Create2(std::unique_ptr<Connectivity::Connection> connection) override {
    return Create(std::move(connection), nullptr);
  }

 private:
  uint8_t version_;
};

}  // namespace Communication

#endif  // VELRUN_BINDING_CONVERSATION_IMPL_H_
