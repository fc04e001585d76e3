#include "core/message_processor_proxy.h"

#include "binding/typed_request.h"
#include "core/message_records.h"

namespace Tol {
namespace {

Binding::MethodDescriptor Method(uint32_t id, const char* name) {
  return Binding::DescribeMethod(kMessageProcessorId, id, "MessageProcessor", name, kMessageProcessorVersion, 1);
}

}  // namespace

std::unique_ptr<Binding::Request> MakeProcessRequest(CommandMessage message, Common::Guid& activity) {
  return Binding::Detail::MakeTypedRequest<CommandMessage, Common::Guid&>(Method(1, "Process"),
                                                                          {"message", "activity"},
                                                                          std::move(message), activity);
}

std::unique_ptr<Binding::Request> MakeControlRequest(ControlMessage message) {
  return Binding::Detail::MakeTypedRequest<ControlMessage>(Method(2, "Control"), {"message"}, std::move(message));
}

Common::Error MessageProcessor_Proxy::Process(const CommandMessage& message, Common::Guid& activity) {
  return Binding::Invoke(*access_point_, MakeProcessRequest(message, activity));
}

Common::Error MessageProcessor_Proxy::Control(const ControlMessage& message) {
  return Binding::Invoke(*access_point_, MakeControlRequest(message));
}

}  // namespace Tol
