// Communication::ReplyMessageImpl: a reply message in one buffer sized once, with views of its
// whole encoding, its body and its error bytes.
#ifndef VELRUN_COMMUNICATION_REPLY_MESSAGE_IMPL_H_
#define VELRUN_COMMUNICATION_REPLY_MESSAGE_IMPL_H_

#include <cstdint>

#include "communication/reply_message.h"
#include "communication/simple_packet.h"

namespace Communication {

class ReplyMessageImpl : public ReplyMessage, public SimplePacket {
 public:
  static constexpr uint32_t kHeadSize = 8;

  ReplyMessageImpl() = default;
  // Throws std::bad_alloc when it cannot be sized.
  ReplyMessageImpl(const Common::Error& error, const void* body, uint32_t size);

  Common::Error GetError() override;
  const Connectivity::Packet& GetPacket(uint8_t) override { return whole_; }
  const Connectivity::Packet& GetBody() override { return body_; }
  Common::Error Read(const Connectivity::Packet& packet, uint8_t connectivityVersion) override;
  // As Read, but the views point into `packet` itself, valid only as long as its bytes are: for a
  // reply handled while the reader's buffer holds it.
  Common::Error ReadInPlace(const Connectivity::Packet& packet);

 private:
  static Common::Error Check(const Connectivity::Packet& packet);
  void Point(const uint8_t* head, uint32_t size);

  const uint8_t* head_ = nullptr;
  PacketImpl body_;
  PacketImpl whole_;
  PacketImpl error_;
};

}  // namespace Communication

#endif  // VELRUN_COMMUNICATION_REPLY_MESSAGE_IMPL_H_
