// Communication::RequestMessageImpl: a request message in one buffer sized once, with views of its
// whole encoding and of its body. A version-1 message read from the wire keeps 8 spare bytes in
// front of it, so that both layouts begin the body 16 bytes after the header start and the
// conversion only rewrites the header.
#ifndef VELRUN_COMMUNICATION_REQUEST_MESSAGE_IMPL_H_
#define VELRUN_COMMUNICATION_REQUEST_MESSAGE_IMPL_H_

#include <cstdint>
#include <initializer_list>
#include <string>

#include "communication/request_message.h"
#include "communication/simple_packet.h"

namespace Communication {

class RequestMessageImpl : public RequestMessage, public SimplePacket {
 public:
  static constexpr uint32_t kHeaderSizeV2 = 16;
  static constexpr uint32_t kHeaderSizeV1 = 8;

  RequestMessageImpl() = default;
  // A version-2 message with a copy of the body. Throws std::bad_alloc when it cannot be sized.
  RequestMessageImpl(const RequestHeader& header, const void* body, uint32_t size);
  // A version-2 message whose body is the pieces one after another, copied once.
  RequestMessageImpl(const RequestHeader& header, std::initializer_list<PacketImpl> pieces);
  // A version-2 message in `text`, taken over: its first kHeaderSizeV2 bytes receive the header, the
  // rest is the body as it stands (written there by the caller, so never copied). Throws
  // std::bad_alloc when `text` is shorter than the header or longer than a message can be.
  RequestMessageImpl(const RequestHeader& header, std::string&& text);

  uint32_t GetComponentId() override { return header_.ComponentId; }
  uint32_t GetMethodId() override { return header_.MethodId; }
  uint64_t GetInterfaceVersion() override { return header_.InterfaceVersion; }
  const Connectivity::Packet& GetPacket(uint8_t connectivityVersion) override;
  const Connectivity::Packet& GetBody() override { return body_; }
  Common::Error Read(const Connectivity::Packet& packet, uint8_t connectivityVersion) override;
  // As Read, but a version-2 message's views point into `packet` itself, valid only as long as its
  // bytes are (a request handled while the reader's buffer holds it); a conversion to version 1
  // takes a copy first. Version 1 is always copied: its conversion needs the spare bytes.
  Common::Error ReadInPlace(const Connectivity::Packet& packet, uint8_t connectivityVersion);

  uint8_t GetVersion() const { return version_; }

 private:
  // Whether [data, data + size) shares bytes with the taken-over text.
  bool InText(const uint8_t* data, uint32_t size) const;

  uint8_t version_ = 2;
  bool borrowed_ = false;  // the views point into a packet of someone else
  // A message built in a text taken over lives there until a read replaces it.
  std::string text_;
  RequestHeader header_;
  uint8_t* header_start_ = nullptr;
  PacketImpl body_;
  PacketImpl whole_;
};

}  // namespace Communication

#endif  // VELRUN_COMMUNICATION_REQUEST_MESSAGE_IMPL_H_
