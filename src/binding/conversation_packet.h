// Communication::ConversationPacket: one conversation packet (the body of a connectivity packet)
// in one buffer: the 57-byte header, then the message.
//
//   0  u64 message id
//   8  u64 reference id
//   16 the conversation GUID as 36 upper-case characters and a NUL (37 bytes)
//   53 u32 kind: 0 request, 1 reply, 2 close, 4 cancel
#ifndef VELRUN_BINDING_CONVERSATION_PACKET_H_
#define VELRUN_BINDING_CONVERSATION_PACKET_H_

#include <cstdint>

#include "common/error.h"
#include "common/guid.h"
#include "communication/simple_packet.h"
#include "connectivity/packet.h"

namespace Communication {

constexpr uint32_t kConversationRequest = 0;
constexpr uint32_t kConversationReply = 1;
constexpr uint32_t kConversationClose = 2;
constexpr uint32_t kConversationCancel = 4;

struct ConversationHeader {
  static constexpr uint32_t kSize = 57;

  uint64_t MessageId = 0;
  uint64_t ReferenceId = 0;
  Common::GuidTemplate ConversationId;
  uint32_t Kind = 0;

  void Encode(uint8_t out[kSize]) const;
};

class ConversationPacket : public SimplePacket {
 public:
  // The header followed by `message`.
  void Build(const ConversationHeader& header, const Connectivity::Packet& message);
  // A copy of a received packet. Common::Error 0xAE0009 when it is shorter than the header.
  Common::Error Parse(const Connectivity::Packet& packet);
  // As Parse, but the views point into `packet` itself: valid only as long as its bytes are.
  Common::Error ParseInPlace(const Connectivity::Packet& packet);

  uint64_t GetMessageId() const;
  uint64_t GetReferenceId() const;
  uint32_t GetKind() const;
  const Connectivity::Packet& GetBody() const { return body_; }
  const Connectivity::Packet& GetWhole() const { return whole_; }

 private:
  static Common::Error Check(const Connectivity::Packet& packet);
  void Point(const uint8_t* start, uint32_t size);

  PacketImpl body_;
  PacketImpl whole_;
  const uint8_t* header_ = nullptr;
};

}  // namespace Communication

#endif  // VELRUN_BINDING_CONVERSATION_PACKET_H_
