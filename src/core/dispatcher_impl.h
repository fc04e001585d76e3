// Core::DispatcherImpl: serves the requests a peer sends on a conversation. It finds the stub of
// the request's component, checks the body's parameters header, lets the stub build the routine
// at min(the component's version, the request's) and runs it; the routine's reply goes back on the
// same conversation for the request's message id.
//
// A request for a component without a stub gets no reply; a body whose parameters header is not
// {0x4B6C, 1, 1} gets the error 0xB90001 and no body. A Common::Error of the stub (an unknown
// method: 0xAD000B), or any other exception, leaves OnRequest to the connection, which reports it
// and ends the link: the conversation hears the error, then the link's end, and stops. The
// dispatcher keeps nothing per conversation; it traces the errors it hears (level 1).
#ifndef VELRUN_CORE_DISPATCHER_IMPL_H_
#define VELRUN_CORE_DISPATCHER_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "binding/dispatcher.h"
#include "communication/message_factory.h"

namespace Core {

// A body without a valid parameters header.
constexpr uint32_t kErrorWrongParametersHeader = 0xB90001;

class DispatcherImpl final : public Dispatcher, public Communication::ConversationHandler {
 public:
  // Serves nothing until stubs are registered.
  DispatcherImpl();

  void Register(Common::Error& out, std::unique_ptr<ComponentStub> stub) override;

  // Runs on the connection's reader thread; the routine runs before it returns.
  void OnRequest(Communication::Conversation& conversation, const uint64_t& messageId,
                 Communication::RequestMessage& request, const uint64_t& referenceId) override;
  void OnClosed(const Common::GuidTemplate&) override {}
  void OnCancel(const Common::GuidTemplate&, const uint64_t&, const uint64_t&) override {}
  void OnError(const Common::Error& error) override;

 private:
  std::shared_ptr<ComponentStub> FindStub(uint32_t component_id) const;

  mutable std::mutex lock_;
  std::map<uint32_t, std::shared_ptr<ComponentStub>> stubs_;
  std::shared_ptr<Communication::MessageFactory> messages_;
};

// The process-wide dispatcher, made on first use with the progress component's stub (and the
// component descriptions registered); it lives until exit.
DispatcherImpl* GetDispatcher();

}  // namespace Core

#endif  // VELRUN_CORE_DISPATCHER_IMPL_H_
