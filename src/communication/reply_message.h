// Communication::ReplyMessage: a reply as it travels inside a conversation packet, one form for
// every connectivity version:
//
//   u32 body length B, u32 error length E, B body bytes, E bytes of the serialized Common::Error
//
// Success is serialized too. The packets it hands out stay valid until it changes or goes. One
// thread at a time.
#ifndef VELRUN_COMMUNICATION_REPLY_MESSAGE_H_
#define VELRUN_COMMUNICATION_REPLY_MESSAGE_H_

#include <cstdint>

#include "common/error.h"
#include "connectivity/packet.h"

namespace Communication {

class ReplyMessage {
 public:
  virtual ~ReplyMessage() = default;
  // The error carried in the reply (success for an empty message).
  virtual Common::Error GetError() = 0;
  // The whole encoding; the version is ignored.
  virtual const Connectivity::Packet& GetPacket(uint8_t connectivityVersion) = 0;
  virtual const Connectivity::Packet& GetBody() = 0;
  // Replaces the content by a copy of `packet`; the version is ignored. 0xAE0008, with the message
  // unchanged, when the two lengths exceed the packet.
  virtual Common::Error Read(const Connectivity::Packet& packet, uint8_t connectivityVersion) = 0;
};

}  // namespace Communication

#endif  // VELRUN_COMMUNICATION_REPLY_MESSAGE_H_
