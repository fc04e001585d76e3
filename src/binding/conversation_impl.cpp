#include "binding/conversation_impl.h"

#include <new>
#include <utility>
#include <vector>

#include "binding/job_request_impl.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "communication/errors.h"
#include "communication/reply_message_impl.h"
#include "communication/request_message_impl.h"

namespace Communication {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/conversation_impl.cpp");

void TracePremature(Common::LineTag tag) {
  Common::TraceError(1, Common::Error::CreateWithText(
                            tag, kErrorPrematureDestruction,
                            Common::MessageCatalogue::Wide(Common::Msg::CommunicationPrematureDestruction)));
}

// The header of a packet carrying `payload`: the message follows it on the wire as a piece of its
// own, never copied behind it.
void EncodeFor(const ConversationHeader& header, const Connectivity::Packet& payload,
               uint8_t (&head)[ConversationHeader::kSize]) {
  if (payload.GetSize() > UINT32_MAX - ConversationHeader::kSize) throw std::bad_alloc();
  header.Encode(head);
}

}  // namespace

// --- RequestHandlerCrutch ---

RequestHandlerCrutch::RequestHandlerCrutch(std::weak_ptr<ConversationImpl> conversation,
                                           std::weak_ptr<RequestHandler> handler, uint64_t id, uint8_t version)
    : handler_(std::move(handler)), conversation_(std::move(conversation)), version_(version), id_(id) {
  Start(nullptr);
}

void RequestHandlerCrutch::OnReply(Connectivity::Connection&, const uint64_t&, const Connectivity::Packet& packet) {
  ConversationPacket split;
  if (Common::Error error = split.ParseInPlace(packet)) throw error;
  // The reply lives only during this call, like the reader's buffer it points into.
  ReplyMessageImpl reply;
  if (Common::Error error = reply.ReadInPlace(split.GetBody())) throw error;

  std::shared_ptr<RequestHandler> handler = handler_.lock();
  std::shared_ptr<ConversationImpl> conversation = conversation_.lock();
  std::shared_ptr<RequestHandlerCrutch> self = weak_from_this().lock();
  if (self == nullptr) {
    Common::TraceError(1, Common::Error::CreateWithText(
                              VELRUN_TAG(1), kErrorHolderInit,
                              Common::MessageCatalogue::Wide(Common::Msg::CommunicationHolderInit)));
    return;
  }
  if (handler == nullptr || conversation == nullptr || GetState() != kStarted) return;
  handler->OnReply(*conversation, split.GetMessageId(), reply);
  // Only this request's own entry goes: the reference id is the peer's word.
  conversation->RemoveCrutch(id_);
  Stop(nullptr);
}

// --- ConversationImpl ---

ConversationImpl::ConversationImpl(const Common::GuidTemplate& id, std::unique_ptr<Connectivity::Connection> connection,
                                   ConversationHandler* handler, uint8_t version)
    : connection_(std::move(connection)), version_(version), handler_(handler), id_(id) {}

ConversationImpl::~ConversationImpl() {
  MultithreadFramework::Stop(nullptr);
  // Removes the handlers even when the conversation never started.
  OnStop(nullptr);
  connection_.reset();
  incoming_.clear();
  std::map<uint64_t, std::shared_ptr<RequestHandlerCrutch>> pending;
  {
    Common::CriticalSection::ScopedLock hold(&pending_lock_);
    pending.swap(pending_);
  }
}

std::shared_ptr<ConversationImpl> ConversationImpl::Self() {
  std::shared_ptr<ConversationImpl> self = weak_from_this().lock();
  if (self == nullptr) TracePremature(VELRUN_TAG(2));
  return self;
}

bool ConversationImpl::ChangeState(const StateSwap& swap, uint32_t target) {
  switch (target) {
    case kOpen:
      return swap(kStopped, kOpen) || swap(kClosed, kOpen);
    case kStopped:
      return swap(kOpen, kStopped) || swap(kClosing, kStopped) || swap(kClosed, kStopped);
    case kClosing:
      return swap(kOpen, kClosing);
    case kClosed:
      return swap(kClosing, kClosed);
    default:
      return false;
  }
}

bool ConversationImpl::Start() { return MultithreadFramework::Start(nullptr); }

bool ConversationImpl::OnStart(void*) {
  if (!connection_->IsOpen()) return false;
  connection_->SetStatusHandler(this);
  connection_->SetRequestHandler(this);
  try {
    connection_->Open();
  } catch (const Common::Error& error) {
    Common::TraceError(1, error);
    connection_->SetRequestHandler(nullptr);
    connection_->SetStatusHandler(nullptr);
    return false;
  }
  return true;
}

bool ConversationImpl::OnStop(void*) {
  connection_->SetRequestHandler(nullptr);
  connection_->SetStatusHandler(nullptr);
  return true;
}

uint64_t ConversationImpl::NextId() {
  Common::CriticalSection::ScopedLock hold(&id_lock_);
  if (counter_ == ~uint64_t{0}) counter_ = 0;
  return ++counter_;
}

void ConversationImpl::SetHandler(ConversationHandler* handler) {
  Common::CriticalSection::ScopedLock hold(&handler_lock_);
  handler_ = handler;
}

void ConversationImpl::RemoveCrutch(uint64_t id) {
  std::shared_ptr<RequestHandlerCrutch> crutch;
  {
    Common::CriticalSection::ScopedLock hold(&pending_lock_);
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    crutch = std::move(found->second);
    pending_.erase(found);
  }
  crutch->Stop(nullptr);
}

bool ConversationImpl::SendPacket(uint32_t kind, uint64_t message_id, uint64_t reference_id,
                                  const Connectivity::Packet& payload,
                                  std::weak_ptr<Connectivity::ReplyHandler> reply_handler) {
  ConversationHeader header;
  header.MessageId = message_id;
  header.ReferenceId = reference_id;
  header.ConversationId = id_;
  header.Kind = kind;
  uint8_t head[ConversationHeader::kSize];
  EncodeFor(header, payload, head);
  return connection_->SendRequest(PacketImpl(head, sizeof head), payload, std::move(reply_handler), 0);
}

void ConversationImpl::SendReplyPacket(uint64_t packet_id, const ConversationHeader& header,
                                       const Connectivity::Packet& payload) {
  uint8_t head[ConversationHeader::kSize];
  EncodeFor(header, payload, head);
  connection_->SendReply(packet_id, PacketImpl(head, sizeof head), payload);
}

uint64_t ConversationImpl::SendRequest(Binding::Request& request, std::weak_ptr<RequestHandler> handler,
                                       const uint64_t& referenceId) {
  if (GetState() != kOpen) return 0;
  std::shared_ptr<ConversationImpl> self = Self();
  if (self == nullptr) return 0;
  const uint64_t id = NextId();
  auto crutch = std::make_shared<RequestHandlerCrutch>(self, std::move(handler), id, version_.load());
  {
    Common::CriticalSection::ScopedLock hold(&pending_lock_);
    pending_[id] = crutch;
  }
  bool sent = false;
  try {
    Binding::JobRequest* job = Common::FindInterface<Binding::JobRequestImpl>(request);
    std::unique_ptr<Binding::JobRequestImpl> adapter;
    if (job == nullptr) {
      adapter = std::make_unique<Binding::JobRequestImpl>(request);
      job = adapter.get();
    }
    RequestMessage& message = job->BuildMessage();
    sent = SendPacket(kConversationRequest, id, referenceId, message.GetPacket(version_.load()), crutch);
  } catch (...) {
    RemoveCrutch(id);
    throw;
  }
  if (sent) return id;
  RemoveCrutch(id);
  return 0;
}

bool ConversationImpl::SendCancel(const uint64_t& requestId, std::weak_ptr<RequestHandler> handler) {
  if (GetState() != kOpen) return false;
  std::shared_ptr<ConversationImpl> self = Self();
  if (self == nullptr) return false;
  const uint64_t id = NextId();
  auto crutch = std::make_shared<RequestHandlerCrutch>(self, std::move(handler), id, version_.load());
  {
    Common::CriticalSection::ScopedLock hold(&pending_lock_);
    pending_[id] = crutch;
  }
  if (SendPacket(kConversationCancel, id, requestId, PacketImpl(), crutch)) return true;
  RemoveCrutch(id);
  return false;
}

bool ConversationImpl::ReadUntil(const std::function<bool()>& done) {
  // Outlives a callback that lets the conversation go.
  const std::shared_ptr<ConversationImpl> self = weak_from_this().lock();
  return connection_->ReadUntil(done);
}

void ConversationImpl::Remember(uint64_t message_id, uint64_t packet_id) {
  Common::CriticalSection::ScopedLock hold(&incoming_lock_);
  incoming_.emplace(message_id, packet_id);  // the first packet id of an id stays
}

void ConversationImpl::RememberCancel(uint64_t cancel_id, uint64_t packet_id, uint64_t request_id) {
  Common::CriticalSection::ScopedLock hold(&incoming_lock_);
  // Only a request still served can be answered about, and once: a peer's cancels that name
  // nothing would otherwise be kept for good.
  if (incoming_.count(request_id) == 0 || cancel_of_.count(request_id) != 0) return;
  if (!incoming_.emplace(cancel_id, packet_id).second) return;
  cancel_of_.emplace(request_id, cancel_id);
  cancelled_by_.emplace(cancel_id, request_id);
}

bool ConversationImpl::TakeRemembered(uint64_t message_id, uint64_t& packet_id) {
  Common::CriticalSection::ScopedLock hold(&incoming_lock_);
  auto found = incoming_.find(message_id);
  if (found == incoming_.end()) return false;
  packet_id = found->second;
  incoming_.erase(found);
  // A cancel goes with the request it names: answered, or left unanswered once the request is.
  auto cancel = cancel_of_.find(message_id);
  if (cancel != cancel_of_.end()) {
    incoming_.erase(cancel->second);
    cancelled_by_.erase(cancel->second);
    cancel_of_.erase(cancel);
  }
  auto request = cancelled_by_.find(message_id);
  if (request != cancelled_by_.end()) {
    cancel_of_.erase(request->second);
    cancelled_by_.erase(request);
  }
  return true;
}

void ConversationImpl::SendReply(ReplyMessage& reply, const uint64_t& requestId) {
  std::shared_ptr<ConversationImpl> self = Self();
  if (self == nullptr || GetState() != kOpen) return;
  uint64_t packet_id = 0;
  if (!TakeRemembered(requestId, packet_id)) return;
  ConversationHeader header;
  header.ReferenceId = requestId;
  header.ConversationId = id_;
  header.Kind = kConversationReply;
  SendReplyPacket(packet_id, header, reply.GetPacket(version_.load()));
}

void ConversationImpl::Close() { CloseWith(nullptr); }

void ConversationImpl::CloseWith(const ConversationPacket* received) {
  if (!SetState(kClosing)) return;
  {
    Common::CriticalSection::ScopedLock hold(&pending_lock_);
    for (auto& entry : pending_) entry.second->Stop(nullptr);
    if (received == nullptr && pending_.empty()) return;
  }
  if (received != nullptr) {
    uint64_t packet_id = 0;
    if (TakeRemembered(received->GetMessageId(), packet_id)) {
      std::unique_ptr<ReplyMessage> reply = factory_.CreateReply(Common::Error(), nullptr, 0);
      ConversationHeader header;
      header.ReferenceId = received->GetMessageId();
      header.ConversationId = id_;
      header.Kind = kConversationClose;
      SendReplyPacket(packet_id, header, reply->GetPacket(version_.load()));
    }
    SetState(kClosed);
    return;
  }
  std::weak_ptr<Connectivity::ReplyHandler> self = std::static_pointer_cast<Connectivity::ReplyHandler>(Self());
  SendPacket(kConversationClose, NextId(), 0, PacketImpl(), self);
}

void ConversationImpl::OnReply(Connectivity::Connection&, const uint64_t&, const Connectivity::Packet& packet) {
  ConversationPacket split;
  if (split.ParseInPlace(packet)) return;
  if (split.GetKind() == kConversationClose) SetState(kClosed);
}

void ConversationImpl::OnRequest(Connectivity::Connection&, const uint64_t& id, const Connectivity::Packet& packet) {
  HandleIncoming(id, packet, true);
}

void ConversationImpl::OnOneWay(Connectivity::Connection&, const uint64_t& id, const Connectivity::Packet& packet) {
  HandleIncoming(id, packet, false);
}

void ConversationImpl::HandleIncoming(const uint64_t& packet_id, const Connectivity::Packet& packet, bool remember) {
  ConversationPacket split;
  if (Common::Error error = split.ParseInPlace(packet)) throw error;
  const uint64_t id = split.GetMessageId();
  switch (split.GetKind()) {
    case kConversationClose: {
      std::shared_ptr<ConversationImpl> self = Self();
      if (self == nullptr) return;
      Remember(id, packet_id);
      Common::CriticalSection::ScopedLock hold(&handler_lock_);
      if (handler_ == nullptr) return;
      handler_->OnClosed(id_);
      CloseWith(&split);
      return;
    }
    case kConversationCancel: {
      std::shared_ptr<ConversationImpl> self = Self();
      if (self == nullptr) return;
      RememberCancel(id, packet_id, split.GetReferenceId());
      Common::CriticalSection::ScopedLock hold(&handler_lock_);
      if (handler_ != nullptr) handler_->OnCancel(id_, id, split.GetReferenceId());
      return;
    }
    default: {
      // The request lives only during this call, like the reader's buffer it points into.
      RequestMessageImpl request;
      if (Common::Error error = request.ReadInPlace(split.GetBody(), version_.load())) throw error;
      if (remember) Remember(id, packet_id);
      std::shared_ptr<ConversationImpl> self = Self();
      if (self == nullptr) return;
      Common::CriticalSection::ScopedLock hold(&handler_lock_);
      if (handler_ != nullptr) handler_->OnRequest(*this, id, request, 0);
      return;
    }
  }
}

void ConversationImpl::OnClosed(Connectivity::Connection&) {
  std::shared_ptr<ConversationImpl> self = Self();
  if (self == nullptr) return;
  {
    Common::CriticalSection::ScopedLock hold(&handler_lock_);
    if (handler_ != nullptr) {
      handler_->OnError(Common::Error::CreateWithText(
          VELRUN_TAG(3), kErrorDisconnected, Common::MessageCatalogue::Wide(Common::Msg::CommunicationDisconnected)));
    }
  }
  MultithreadFramework::Stop(nullptr);
}

void ConversationImpl::OnError(Connectivity::Connection&, const Common::Error& error) {
  std::shared_ptr<ConversationImpl> self = Self();
  if (self == nullptr) return;
  Common::CriticalSection::ScopedLock hold(&handler_lock_);
  if (handler_ != nullptr) handler_->OnError(error);
}

void ConversationImpl::OnClientInfo(Connectivity::Connection*, const Connectivity::ConnectionInfo& info) {
  // The peer's highest version, as announced.
  version_ = info.HighestVersion;
}

// --- ConversationFactoryImpl ---

std::unique_ptr<Conversation> ConversationFactoryImpl::Create(std::unique_ptr<Connectivity::Connection> connection,
                                                              ConversationHandler* handler) {
  Common::GuidTemplate id;
  if (!Common::GuidTemplate::Generate(id)) throw Common::Error::Create(VELRUN_TAG(4), kErrorNoConversationId);
  auto conversation = std::make_shared<ConversationImpl>(id, std::move(connection), handler, version_);
  auto proxy = std::make_unique<ConversationProxy>(conversation);
  conversation->Start();
  return proxy;
}

}  // namespace Communication
