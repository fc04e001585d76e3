// Communication::RequestMessage: a request as it travels inside a conversation packet: component
// id, method id and (in connectivity version 2) the negotiated interface version, then the request
// body. Version 1 carries no interface version; its reader takes 1.
//
//   version 2: u32 component, u32 method, u64 interface version, body
//   version 1: u32 component, u32 method, body
//
// A message is in one connectivity version at a time and converts itself in place without moving
// the body. The packets it hands out stay valid until it changes or goes. One thread at a time.
#ifndef VELRUN_COMMUNICATION_REQUEST_MESSAGE_H_
#define VELRUN_COMMUNICATION_REQUEST_MESSAGE_H_

#include <cstdint>

#include "common/error.h"
#include "connectivity/packet.h"

namespace Communication {

struct RequestHeader {
  uint32_t ComponentId = 0;
  uint32_t MethodId = 0;
  uint64_t InterfaceVersion = 1;
};

class RequestMessage {
 public:
  virtual ~RequestMessage() = default;
  virtual uint32_t GetComponentId() = 0;
  virtual uint32_t GetMethodId() = 0;
  virtual uint64_t GetInterfaceVersion() = 0;
  // The whole encoding in `connectivityVersion`, converting first when needed. Throws
  // Common::Error 0xAE0006 for a version other than 1 or 2.
  virtual const Connectivity::Packet& GetPacket(uint8_t connectivityVersion) = 0;
  virtual const Connectivity::Packet& GetBody() = 0;
  // Replaces the content by a copy of `packet` decoded in `connectivityVersion`. On failure
  // (0xAE0006 for the version, 0xAE0007 for a packet shorter than its header) the message stays
  // as it was.
  virtual Common::Error Read(const Connectivity::Packet& packet, uint8_t connectivityVersion) = 0;
};

}  // namespace Communication

#endif  // VELRUN_COMMUNICATION_REQUEST_MESSAGE_H_
