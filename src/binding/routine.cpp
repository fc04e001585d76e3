#include "binding/routine.h"

#include <new>
#include <string>

#include "common/message_catalogue.h"

namespace Binding {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/routine.cpp");
// The serializer's mode for reply bodies.
constexpr uint32_t kReplyMode = 3;

Common::Error NotEnoughMemory(Common::LineTag tag) {
  return Common::Error::Create(tag, kErrorRoutineSerializeFailed)
      .SetCause(Common::Error::CreateWithText(VELRUN_TAG(1), 2,
                                              Common::MessageCatalogue::Wide(Common::Msg::NetworkNotEnoughMemory)));
}

Common::Error SerializeFailed(Common::LineTag tag, const Common::Error& cause) {
  Common::Error error = Common::Error::CreateWithText(
      tag, kErrorRoutineSerializeFailed, Common::MessageCatalogue::Wide(Common::Msg::BindingRoutineSerializeFailed));
  error.SetCause(cause);
  return error;
}

}  // namespace

const Common::ErrorFieldsKind& MethodErrorKind() {
  static const Common::ErrorFieldsKind kind{{"Method", Common::ErrorFieldType::kAnsi}};
  return kind;
}

namespace Detail {

RoutineBase::RoutineBase(std::string interface_name, std::string method_name, uint64_t version,
                         std::weak_ptr<Core::CompletionHandler> completion)
    : interface_name_(std::move(interface_name)),
      method_name_(std::move(method_name)),
      version_(version),
      completion_(std::move(completion)) {}

Common::Error RoutineBase::Run() {
  Common::Error result;
  try {
    result = Call();
  } catch (const Common::Error& thrown) {
    result = Common::Error::CreateWithText(VELRUN_TAG(2), kErrorUnhandledRoutineException,
                                           Common::MessageCatalogue::Wide(Common::Msg::BindingUnhandledRoutineException));
    result.SetCause(thrown);
  }
  std::string reply;  // handed over by the serializer, not copied
  try {
    std::unique_ptr<Serialization::XMLPacketSerializer> serializer =
        Serialization::XMLPacketSerializer::Create(kReplyMode, 0);
    const Serialization::EntryInfo element("reply_" + interface_name_ + "_" + method_name_);
    serializer->BeginEntry(element);
    serializer->WriteError(Serialization::EntryInfo("result"), result);
    if (!result) WriteResults(*serializer);
    serializer->EndEntry(element);
    serializer->Finish(reply);
  } catch (const Common::Error& thrown) {
    result = SerializeFailed(VELRUN_TAG(3), thrown);
    reply.clear();
  } catch (const std::bad_alloc&) {
    result = NotEnoughMemory(VELRUN_TAG(4));
    reply.clear();
  }
  if (std::shared_ptr<Core::CompletionHandler> completion = completion_.lock()) {
    try {
      completion->OnComplete(result, reply.empty() ? nullptr : reinterpret_cast<const uint8_t*>(reply.data()),
                             static_cast<uint32_t>(reply.size()));
    } catch (const std::bad_alloc&) {
      result = NotEnoughMemory(VELRUN_TAG(5));
      completion->OnComplete(result, nullptr, 0);
    }
  }
  return result;
}

void RoutineBase::CheckAccess(ServerRole& role) {
  if (role.IsMethodCallAllowed(interface_name_, method_name_)) return;
  const std::string method = interface_name_ + "::" + method_name_;
  throw Common::Error::CreateWithFields(VELRUN_TAG(6), kErrorAccessDenied,
                                        Common::MessageCatalogue::Wide(Common::Msg::BindingAccessDenied),
                                        MethodErrorKind(), {method});
}

}  // namespace Detail
}  // namespace Binding
