#include "binding/conversation_packet.h"

#include <cstring>
#include <vector>

#include "common/message_catalogue.h"
#include "communication/errors.h"
#include "network/wire.h"

namespace Communication {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("binding/conversation_packet.cpp");
}  // namespace

void ConversationHeader::Encode(uint8_t out[kSize]) const {
  Network::StoreLE64(out, MessageId);
  Network::StoreLE64(out + 8, ReferenceId);
  char text[Common::GuidTemplate::kTextLength + 1];
  Common::GuidTemplate::Format(text, ConversationId);
  std::memcpy(out + 16, text, sizeof text);
  Network::StoreLE32(out + 53, Kind);
}

void ConversationPacket::Build(const ConversationHeader& header, const Connectivity::Packet& message) {
  uint8_t head[ConversationHeader::kSize];
  header.Encode(head);
  const uint32_t size = message.GetSize();
  if (size > UINT32_MAX - ConversationHeader::kSize) throw std::bad_alloc();
  if (message.GetData() != nullptr || size == 0) ResetUncleared(ConversationHeader::kSize + size);
  else Reset(ConversationHeader::kSize + size);
  uint8_t* start = Append(head, ConversationHeader::kSize);
  Append(message.GetData(), size);
  header_ = start;
  body_.Set(start + ConversationHeader::kSize, size);
  whole_.Set(start, GetFill());
}

Common::Error ConversationPacket::Parse(const Connectivity::Packet& packet) {
  if (Common::Error error = Check(packet)) return error;
  ResetUncleared(packet.GetSize());
  Point(Append(packet.GetData(), packet.GetSize()), packet.GetSize());
  return Common::Error();
}

Common::Error ConversationPacket::ParseInPlace(const Connectivity::Packet& packet) {
  if (Common::Error error = Check(packet)) return error;
  ResetUncleared(0);
  Point(packet.GetData(), packet.GetSize());
  return Common::Error();
}

Common::Error ConversationPacket::Check(const Connectivity::Packet& packet) {
  if (packet.GetSize() >= ConversationHeader::kSize && packet.GetData() != nullptr) return Common::Error();
  return Common::Error::CreateWithText(VELRUN_TAG(1), kErrorShortPacket,
                                       Common::MessageCatalogue::Wide(Common::Msg::CommunicationShortPacket));
}

void ConversationPacket::Point(const uint8_t* start, uint32_t size) {
  header_ = start;
  body_.Set(start + ConversationHeader::kSize, size - ConversationHeader::kSize);
  whole_.Set(start, size);
}

uint64_t ConversationPacket::GetMessageId() const { return header_ == nullptr ? 0 : Network::LoadLE64(header_); }
uint64_t ConversationPacket::GetReferenceId() const {
  return header_ == nullptr ? 0 : Network::LoadLE64(header_ + 8);
}
uint32_t ConversationPacket::GetKind() const { return header_ == nullptr ? 0 : Network::LoadLE32(header_ + 53); }

}  // namespace Communication
