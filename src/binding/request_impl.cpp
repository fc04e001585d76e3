#include "binding/request_impl.h"

#include <string>

#include "binding/operational_context.h"
#include "binding/request_body.h"
#include "common/message_catalogue.h"
#include "serialization/xml_packet.h"

namespace Binding {
namespace Server {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("binding/request_impl.cpp");
}  // namespace

const char RequestImpl::kDroppedProperty1[] = "{24E83BF2-B460-4754-8C44-A7638FA7E3D2}";
const char RequestImpl::kDroppedProperty2[] = "{5DBAA488-688A-4459-B13E-ED6B2B551ECD}";

RequestImpl::RequestImpl(Request& request) : request_(request) {
  caster_.Register(Common::InterfaceName<RequestImpl>(), this);
  if (Core::OperationalContextAccessor* accessor = Core::GetOperationalContextAccessor()) {
    if (Core::OperationalContext* context = accessor->GetContext()) context->GetParameters(parameters_);
  }
  parameters_.erase(kDroppedProperty1);
  parameters_.erase(kDroppedProperty2);
  base_ = Common::FindInterface<Detail::RequestBase>(request);
  if (base_ != nullptr) {
    for (const auto& entry : base_->GetParameters()) parameters_[entry.first] = entry.second;
    descriptor_ = base_->GetDescriptor();
  }
}

Communication::RequestMessage& RequestImpl::BuildMessage() {
  if (base_ == nullptr) {
    throw Common::Error::CreateWithText(VELRUN_TAG(1), kErrorUnknownRequest,
                                        Common::MessageCatalogue::Wide(Common::Msg::BindingUnknownRequest));
  }
  message_ = BuildRequestMessage(descriptor_, parameters_, *base_);
  return *message_;
}

Common::Error RequestImpl::ReadReply(Communication::ReplyMessage& reply) {
  // Read as a stream: the outputs are handed out once the whole reply has been read.
  const Connectivity::Packet& body = reply.GetBody();
  std::unique_ptr<Serialization::XMLPacketDeserializer> reader =
      Serialization::XMLPacketDeserializer::CreateStreaming(body.GetData(), body.GetSize(), descriptor_.Version);
  try {
    const Serialization::EntryInfo element(descriptor_.ReplyElement());
    reader->BeginEntry(element);
    Common::Error result = reader->ReadError(Serialization::EntryInfo("result"));
    if (!result && base_ != nullptr) base_->ReadResults(*reader);
    reader->EndEntry(element);
    reader->Finish();
    if (!result && base_ != nullptr) base_->CommitResults();
    return result;
  } catch (const Common::Error& error) {
    return ReplyReadError(*reader, error);
  }
}

}  // namespace Server
}  // namespace Binding
