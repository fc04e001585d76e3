// Fuzzes what a peer's bytes reach above the packets: the conversation splitter, request messages
// in both connectivity versions, reply messages with their serialized error, the request body
// reader and the reading of a stored request script. The first byte picks the target. Nothing may
// read past its input; what decodes must re-encode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "binding/conversation_packet.h"
#include "binding/request_body.h"
#include "binding/request_script.h"
#include "common/message_catalogue.h"
#include "communication/message_factory.h"
#include "serialization/xml_packet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

namespace {

void Messages(const uint8_t* data, uint32_t size) {
  const Connectivity::PacketData input(data, size);
  Communication::ConversationPacket split;
  if (!split.Parse(input)) {
    (void)split.GetMessageId();
    (void)split.GetKind();
  }
  Communication::MessageFactoryImpl factory;
  for (uint8_t version : {1, 2, 3}) {
    std::unique_ptr<Communication::RequestMessage> request = factory.CreateEmptyRequest();
    if (request->Read(input, version)) continue;
    const Connectivity::Packet& whole = request->GetPacket(version);
    if (whole.GetSize() != size) __builtin_trap();
    for (uint32_t i = 0; i < size; ++i) {
      if (whole.GetData()[i] != data[i]) __builtin_trap();
    }
    (void)request->GetPacket(version == 1 ? 2 : 1);
    Binding::ParametersMap map;
    std::unique_ptr<Connectivity::Packet> arguments;
    try {
      Binding::ReadRequestBody(*request, map, arguments);
    } catch (const Common::Error&) {
    }
  }
  std::unique_ptr<Communication::ReplyMessage> reply = factory.CreateEmptyReply();
  if (!reply->Read(input, 2)) {
    (void)reply->GetError();
    Binding::MethodDescriptor descriptor;
    descriptor.InterfaceName = "Probe";
    descriptor.MethodName = "Echo";
    (void)Binding::ReadReplyResult(*reply, descriptor);
  }
}

void Script(const uint8_t* data, size_t size) {
  auto reader = Serialization::XMLPacketDeserializer::Create(data, size, 0);
  Binding::RequestScriptImpl script;
  try {
    script.Deserialize(*reader);
    (void)script.BuildMessage().GetPacket(1);
  } catch (const Common::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 24)) return 0;
  if (data[0] & 1) {
    Script(data + 1, size - 1);
  } else {
    Messages(data + 1, static_cast<uint32_t>(size - 1));
  }
  return 0;
}
