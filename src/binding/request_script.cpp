#include "binding/request_script.h"

#include <vector>

#include "binding/request_base.h"
#include "binding/request_body.h"
#include "common/base64.h"
#include "common/message_catalogue.h"
#include "communication/message_factory.h"
#include "serialization/xml_packet.h"

namespace Binding {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/request_script.cpp");

std::unique_ptr<Server::ParametersPacket> CopyOf(const Connectivity::Packet* packet) {
  if (packet == nullptr || packet->GetSize() == 0) return nullptr;
  return std::make_unique<Server::ParametersPacket>(packet->GetData(), packet->GetSize());
}

}  // namespace

RequestScriptImpl::RequestScriptImpl() { Register(); }

RequestScriptImpl::RequestScriptImpl(Request& request) {
  Register();
  if (Detail::RequestBase* typed = Common::FindInterface<Detail::RequestBase>(request)) {
    descriptor_ = typed->GetDescriptor();
    std::unique_ptr<Serialization::XMLPacketSerializer> serializer = typed->WriteBody();
    std::vector<uint8_t> bytes;
    serializer->Finish(bytes);
    if (bytes.size() > UINT32_MAX) throw std::bad_alloc();
    std::unique_ptr<Communication::RequestMessage> message = BuildRequestMessage(
        descriptor_, typed->GetParameters(),
        std::make_unique<Server::StubPacket>(bytes.data(), static_cast<uint32_t>(bytes.size())));
    std::unique_ptr<Connectivity::Packet> arguments;
    ReadRequestBody(*message, properties_, arguments);
    body_ = CopyOf(arguments.get());
  } else if (RequestScript* script = Common::FindInterface<RequestScript>(request)) {
    descriptor_ = script->GetMethodDescriptor();
    properties_ = script->GetProperties();
    std::unique_ptr<Connectivity::Packet> body = script->GetBody();
    body_ = CopyOf(body.get());
  }
}

void RequestScriptImpl::Register() {
  caster_.Register(Common::InterfaceName<RequestScriptImpl>(), this);
  // Scripts answer as request scripts, so that a script can be sent again through a conversation.
  caster_.Register(Common::InterfaceName<RequestScript>(), static_cast<RequestScript*>(this));
}

std::unique_ptr<RequestScriptBase> RequestScriptImpl::Clone() {
  auto copy = std::make_unique<RequestScriptImpl>();
  copy->descriptor_ = descriptor_;
  copy->properties_ = properties_;
  copy->body_ = CopyOf(body_.get());
  return copy;
}

std::unique_ptr<Connectivity::Packet> RequestScriptImpl::GetBody() {
  if (body_ == nullptr) return std::make_unique<Server::ParametersPacket>();
  return std::make_unique<Server::ParametersPacket>(body_->GetData(), body_->GetSize());
}

Communication::RequestMessage& RequestScriptImpl::BuildMessage() {
  message_ = BuildRequestMessage(descriptor_, properties_, GetBody());
  return *message_;
}

Common::Error RequestScriptImpl::ReadReply(Communication::ReplyMessage& reply) {
  try {
    if (Common::Error failed = reply.GetError()) return failed;
    return ReadReplyResult(reply, descriptor_);
  } catch (const Common::Error& error) {
    return error;
  }
}

std::unique_ptr<Serialization::Deserializer> RequestScriptImpl::CreateParametersReader(uint64_t version) {
  Communication::RequestMessage& message = BuildMessage();
  ParametersMap dropped;
  std::unique_ptr<Connectivity::Packet> arguments;
  ReadRequestBody(message, dropped, arguments);
  return Serialization::XMLPacketDeserializer::Create(arguments->GetData(), arguments->GetSize(),
                                                       version & 0xFFFFFFFFu);
}

void RequestScriptImpl::Serialize(Serialization::Serializer& serializer) {
  using Serialization::EntryInfo;
  const Connectivity::Packet& encoded = BuildMessage().GetPacket(1);
  serializer.WriteUInt32(EntryInfo("component_id"), descriptor_.ComponentId);
  serializer.WriteString(EntryInfo("component_name"), descriptor_.InterfaceName);
  serializer.WriteUInt32(EntryInfo("method_id"), descriptor_.MethodId);
  serializer.WriteString(EntryInfo("method_name"), descriptor_.MethodName);
  if (encoded.GetSize() == 0) {
    serializer.WriteString(EntryInfo("packet_body"), std::string());
    return;
  }
  serializer.WriteUInt32(EntryInfo("packet_body_size"), encoded.GetSize());
  serializer.WriteString(EntryInfo("packet_body"), Common::Base64EncodeText(encoded.GetData(), encoded.GetSize()));
  serializer.WriteUInt64(EntryInfo("interface_client_version"), descriptor_.ClientVersion);
  serializer.WriteUInt64(EntryInfo("interface_since_version"), descriptor_.SinceVersion);
  serializer.WriteUInt64(EntryInfo("interface_version"), descriptor_.Version);
}

void RequestScriptImpl::Deserialize(Serialization::Deserializer& deserializer) {
  using Serialization::EntryInfo;
  descriptor_.ComponentId = deserializer.ReadUInt32(EntryInfo("component_id"));
  deserializer.ReadString(EntryInfo("component_name"), descriptor_.InterfaceName);
  descriptor_.MethodId = deserializer.ReadUInt32(EntryInfo("method_id"));
  deserializer.ReadString(EntryInfo("method_name"), descriptor_.MethodName);
  EntryInfo next;
  deserializer.PeekNextEntry(next);
  if (next.name == "packet_body") {
    // The form of a script without an encoding: nothing follows the empty body.
    std::string empty;
    deserializer.ReadString(EntryInfo("packet_body"), empty);
    body_.reset();
    return;
  }
  const uint32_t size = deserializer.ReadUInt32(EntryInfo("packet_body_size"));
  std::string text;
  deserializer.ReadString(EntryInfo("packet_body"), text);
  descriptor_.ClientVersion = deserializer.ReadUInt64(EntryInfo("interface_client_version"));
  descriptor_.SinceVersion = deserializer.ReadUInt64(EntryInfo("interface_since_version"));
  const uint64_t version = deserializer.ReadUInt64(EntryInfo("interface_version"));
  descriptor_.NegotiateVersion(version);
  message_.reset();
  if (text.empty()) {
    body_.reset();
    return;
  }
  std::vector<uint8_t> decoded(text.size() / 4 * 3 + 3);
  const uint8_t* end = Common::Base64Decode(decoded.data(), text.data(), text.data() + text.size());
  if (end == nullptr || static_cast<size_t>(end - decoded.data()) < size) {
    throw Common::Error::CreateWithText(VELRUN_TAG(1), kErrorWrongFormatter,
                                        Common::MessageCatalogue::Wide(Common::Msg::BindingScriptBodySize));
  }
  std::unique_ptr<Connectivity::Packet> arguments;
  ParseRequestPacket(Server::StubPacket(decoded.data(), size), 1, properties_, arguments);
  body_ = CopyOf(arguments.get());
}

}  // namespace Binding
