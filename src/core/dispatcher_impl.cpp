#include "core/dispatcher_impl.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "binding/parameters_map.h"
#include "binding/request_body.h"
#include "common/recursive_mutex.h"
#include "common/trace.h"
#include "communication/errors.h"
#include "core/component_descriptions.h"
#include "core/progresses.h"
#include "core/progresses_stub.h"

namespace Core {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("core/dispatcher_impl.cpp");

Common::RecursiveMutex g_mutex;
std::atomic<DispatcherImpl*> g_dispatcher{nullptr};

// Sends the routine's reply for one request on the conversation it came on.
class CompletionHandlerImpl final : public CompletionHandler {
 public:
  CompletionHandlerImpl(Communication::Conversation& conversation, uint64_t message_id,
                        std::shared_ptr<Communication::MessageFactory> messages)
      : conversation_(conversation), message_id_(message_id), messages_(std::move(messages)) {}

  void OnComplete(const Common::Error& result, const uint8_t* bytes, uint32_t count) override {
    std::unique_ptr<Communication::ReplyMessage> reply = messages_->CreateReply(result, bytes, count);
    conversation_.SendReply(*reply, message_id_);
  }

 private:
  Communication::Conversation& conversation_;
  uint64_t message_id_;
  std::shared_ptr<Communication::MessageFactory> messages_;
};

}  // namespace

DispatcherImpl::DispatcherImpl() : messages_(std::make_shared<Communication::MessageFactoryImpl>()) {}

void DispatcherImpl::Register(Common::Error& out, std::unique_ptr<ComponentStub> stub) {
  out = Common::Error();
  if (!stub) return;
  std::shared_ptr<ComponentStub> shared(std::move(stub));
  const uint32_t id = shared->GetInfo().GetComponentId();
  std::lock_guard<std::mutex> hold(lock_);
  stubs_.emplace(id, std::move(shared));
}

std::shared_ptr<ComponentStub> DispatcherImpl::FindStub(uint32_t component_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = stubs_.find(component_id);
  return found == stubs_.end() ? nullptr : found->second;
}

void DispatcherImpl::OnRequest(Communication::Conversation& conversation, const uint64_t& messageId,
                               Communication::RequestMessage& request, const uint64_t&) {
  const std::shared_ptr<ComponentStub> stub = FindStub(request.GetComponentId());
  if (!stub) return;
  const Connectivity::Packet& body = request.GetBody();
  auto completion = std::make_shared<CompletionHandlerImpl>(conversation, messageId, messages_);

  Binding::ParametersHeader head;
  const uint8_t* cursor = Binding::ParametersHeader::Parse(body.GetData(), body.GetSize(), head);
  if (cursor == nullptr || head.Major != 1 || head.Minor != 1) {
    const Common::Error error = Common::Error::Create(VELRUN_TAG(1), kErrorWrongParametersHeader);
    Communication::MessageFactoryImpl factory;
    std::unique_ptr<Communication::ReplyMessage> reply = factory.CreateReply(error, nullptr, 0);
    conversation.SendReply(*reply, messageId);
    Common::TraceError(1, error);
    return;
  }
  uint32_t remaining = body.GetSize() - Binding::ParametersHeader::kSize;
  Binding::ParametersMap ignored;
  Binding::ReadParametersMap(cursor, remaining, ignored);

  const uint64_t version = std::min(stub->GetInfo().GetVersion(), request.GetInterfaceVersion());
  std::unique_ptr<Routine> routine;
  stub->Dispatch(routine, request.GetMethodId(), cursor, remaining, version, completion);
  if (routine) routine->Run();
}

void DispatcherImpl::OnError(const Common::Error& error) {
  // The end of a link is no fault of its own.
  if (error.GetCode() != Communication::kErrorDisconnected) Common::TraceError(1, error);
}

DispatcherImpl* GetDispatcher() {
  if (DispatcherImpl* dispatcher = g_dispatcher.load(std::memory_order_acquire)) return dispatcher;
  Common::RecursiveMutex::ScopedLock hold(&g_mutex);
  DispatcherImpl* dispatcher = g_dispatcher.load(std::memory_order_relaxed);
  if (dispatcher == nullptr) {
    RegisterComponentDescriptions();
    // Never destroyed: readers of connections may still serve a request during exit.
    dispatcher = new DispatcherImpl();
    Common::Error ignored;
    dispatcher->Register(ignored, std::make_unique<ProgressesComponentStub>(GetProgresses()));
    g_dispatcher.store(dispatcher, std::memory_order_release);
  }
  return dispatcher;
}

Communication::ConversationHandler* GetDispatcherHandler() { return GetDispatcher(); }

}  // namespace Core
