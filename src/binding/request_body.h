// The request body and the reply body of a remote call.
//
// Request body: the 6-byte parameters header (u16 0x4B6C, u16 1, u16 1), the parameters-map block
// (binding/parameters_map.h), then the XML argument packet whose one element is
// "request_<Interface>_<Method>". Reply body: an XML packet whose element
// "reply_<Interface>_<Method>" holds the error "result" and, on success, the outputs.
#ifndef VELRUN_BINDING_REQUEST_BODY_H_
#define VELRUN_BINDING_REQUEST_BODY_H_

#include <cstdint>
#include <memory>

#include "binding/method_descriptor.h"
#include "binding/parameters_map.h"
#include "binding/request_base.h"
#include "common/error.h"
#include "communication/reply_message.h"
#include "communication/request_message.h"
#include "connectivity/packet.h"

namespace Binding {

// A body without its parameters header, or one that cannot be read.
constexpr uint32_t kErrorWrongFormatter = 0xAD0001;
// A request that is neither a typed request nor a request script.
constexpr uint32_t kErrorUnknownRequest = 0xAD0030;

struct ParametersHeader {
  static constexpr uint16_t kSignature = 0x4B6C;
  static constexpr uint32_t kSize = 6;

  uint16_t Signature = kSignature;
  uint16_t Major = 1;
  uint16_t Minor = 1;

  // The bytes after the head, or null when `size` is below 6 or the first u16 is not 0x4B6C (the
  // two other fields are copied and not checked).
  static const uint8_t* Parse(const uint8_t* data, uint32_t size, ParametersHeader& head);
};

// The request message of `descriptor` (its ids and negotiated version) with the body made of the
// parameters header, the block of `parameters` (left out when its writer fails) and `arguments`.
std::unique_ptr<Communication::RequestMessage> BuildRequestMessage(const MethodDescriptor& descriptor,
                                                                   const ParametersMap& parameters,
                                                                   std::unique_ptr<Connectivity::Packet> arguments);

// The same message for a typed request: its argument packet is written straight into the message's
// own buffer behind the parameters block, never copied.
std::unique_ptr<Communication::RequestMessage> BuildRequestMessage(const MethodDescriptor& descriptor,
                                                                   const ParametersMap& parameters,
                                                                   Detail::RequestBase& request);

// Splits the body of `message` into its parameters map and a copy of the argument bytes. Throws
// Common::Error 0xAD0001 "Wrong formatter version." for a missing or wrong header or a map block
// that cannot be read.
void ReadRequestBody(Communication::RequestMessage& message, ParametersMap& parameters,
                     std::unique_ptr<Connectivity::Packet>& arguments);

// Reads `packet` as a request message of `connectivityVersion`, then its body as above.
void ParseRequestPacket(const Connectivity::Packet& packet, uint8_t connectivityVersion, ParametersMap& parameters,
                        std::unique_ptr<Connectivity::Packet>& arguments);

// The error of a reply read that raised `error`: 0x9C0003 when the packet does not parse (a reader
// over a stream meets a fault only where reading reaches it), else `error`.
Common::Error ReplyReadError(Serialization::XMLPacketDeserializer& reader, const Common::Error& error);

// The "result" of the reply element of `descriptor` in the body of `reply`; an error met while
// reading becomes the result. Never throws.
Common::Error ReadReplyResult(Communication::ReplyMessage& reply, const MethodDescriptor& descriptor);

}  // namespace Binding

#endif  // VELRUN_BINDING_REQUEST_BODY_H_
