#include "binding/request_body.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "binding/request_packets.h"
#include "common/message_catalogue.h"
#include "communication/message_factory.h"
#include "communication/request_message_impl.h"
#include "network/wire.h"
#include "serialization/xml_packet.h"

namespace Binding {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/request_body.cpp");

Common::Error WrongFormatter(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorWrongFormatter,
                                       Common::MessageCatalogue::Wide(Common::Msg::BindingWrongFormatter));
}

}  // namespace

const uint8_t* ParametersHeader::Parse(const uint8_t* data, uint32_t size, ParametersHeader& head) {
  if (data == nullptr || size < kSize) return nullptr;
  if (Network::LoadLE16(data) != kSignature) return nullptr;
  head.Signature = kSignature;
  head.Major = Network::LoadLE16(data + 2);
  head.Minor = Network::LoadLE16(data + 4);
  return data + kSize;
}

namespace {

void EncodeParametersHeader(uint8_t (&head)[ParametersHeader::kSize]) {
  Network::StoreLE16(head, ParametersHeader::kSignature);
  Network::StoreLE16(head + 2, 1);
  Network::StoreLE16(head + 4, 1);
}

Communication::RequestHeader HeaderOf(const MethodDescriptor& descriptor) {
  Communication::RequestHeader header;
  header.ComponentId = descriptor.ComponentId;
  header.MethodId = descriptor.MethodId;
  header.InterfaceVersion = descriptor.Version;
  return header;
}

}  // namespace

std::unique_ptr<Communication::RequestMessage> BuildRequestMessage(const MethodDescriptor& descriptor,
                                                                   const ParametersMap& parameters,
                                                                   std::unique_ptr<Connectivity::Packet> arguments) {
  std::vector<uint8_t> block;
  WriteParametersMap(parameters, block);
  const uint32_t argument_size = arguments != nullptr ? arguments->GetSize() : 0;
  const uint64_t total = uint64_t{ParametersHeader::kSize} + block.size() + argument_size;
  if (total > UINT32_MAX - 16) throw std::bad_alloc();
  uint8_t head[ParametersHeader::kSize];
  EncodeParametersHeader(head);
  const Communication::RequestHeader header = HeaderOf(descriptor);
  // The body goes straight into the message's buffer.
  return std::make_unique<Communication::RequestMessageImpl>(
      header, std::initializer_list<Communication::PacketImpl>{
                  {head, ParametersHeader::kSize},
                  {block.data(), static_cast<uint32_t>(block.size())},
                  {argument_size > 0 ? arguments->GetData() : nullptr, argument_size}});
}

std::unique_ptr<Communication::RequestMessage> BuildRequestMessage(const MethodDescriptor& descriptor,
                                                                   const ParametersMap& parameters,
                                                                   Detail::RequestBase& request) {
  std::vector<uint8_t> block;
  WriteParametersMap(parameters, block);
  // The message header, the parameters header and the block go in front of the packet's text.
  constexpr size_t kHeads = Communication::RequestMessageImpl::kHeaderSizeV2 + ParametersHeader::kSize;
  std::string text;
  request.WriteBody(kHeads + block.size())->Finish(text);
  uint8_t head[ParametersHeader::kSize];
  EncodeParametersHeader(head);
  uint8_t* at = reinterpret_cast<uint8_t*>(&text[Communication::RequestMessageImpl::kHeaderSizeV2]);
  std::memcpy(at, head, sizeof head);
  if (!block.empty()) std::memcpy(at + sizeof head, block.data(), block.size());
  return std::make_unique<Communication::RequestMessageImpl>(HeaderOf(descriptor), std::move(text));
}

void ReadRequestBody(Communication::RequestMessage& message, ParametersMap& parameters,
                     std::unique_ptr<Connectivity::Packet>& arguments) {
  const Connectivity::Packet& body = message.GetBody();
  ParametersHeader head;
  const uint8_t* cursor = ParametersHeader::Parse(body.GetData(), body.GetSize(), head);
  if (cursor == nullptr) throw WrongFormatter(VELRUN_TAG(1));
  uint32_t remaining = body.GetSize() - ParametersHeader::kSize;
  if (!ReadParametersMap(cursor, remaining, parameters)) throw WrongFormatter(VELRUN_TAG(2));
  arguments = std::make_unique<Server::ParametersPacket>(cursor, remaining);
}

void ParseRequestPacket(const Connectivity::Packet& packet, uint8_t connectivityVersion, ParametersMap& parameters,
                        std::unique_ptr<Connectivity::Packet>& arguments) {
  std::unique_ptr<Communication::RequestMessage> message = Communication::MessageFactoryImpl().CreateEmptyRequest();
  // An unreadable packet leaves the message empty, which the body reader refuses.
  (void)message->Read(packet, connectivityVersion);
  ReadRequestBody(*message, parameters, arguments);
}

Common::Error ReplyReadError(Serialization::XMLPacketDeserializer& reader, const Common::Error& error) {
  // Whatever read met a fault of the packet, the reply reads as a packet that does not parse.
  try {
    reader.Finish();
  } catch (const Common::Error& fault) {
    return fault;
  }
  return error;
}

Common::Error ReadReplyResult(Communication::ReplyMessage& reply, const MethodDescriptor& descriptor) {
  const Connectivity::Packet& body = reply.GetBody();
  std::unique_ptr<Serialization::XMLPacketDeserializer> reader =
      Serialization::XMLPacketDeserializer::CreateStreaming(body.GetData(), body.GetSize(), 0);
  try {
    const Serialization::EntryInfo element(descriptor.ReplyElement());
    reader->BeginEntry(element);
    Common::Error result = reader->ReadError(Serialization::EntryInfo("result"));
    reader->EndEntry(element);
    reader->Finish();
    return result;
  } catch (const Common::Error& error) {
    return ReplyReadError(*reader, error);
  }
}

}  // namespace Binding
