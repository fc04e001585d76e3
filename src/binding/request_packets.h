// The Connectivity::Packet forms of the request layer: Binding::Server::StubPacket, a view of bytes
// owned elsewhere, and Binding::Server::ParametersPacket, an owning copy.
#ifndef VELRUN_BINDING_REQUEST_PACKETS_H_
#define VELRUN_BINDING_REQUEST_PACKETS_H_

#include <cstdint>
#include <vector>

#include "connectivity/packet.h"

namespace Binding {
namespace Server {

class StubPacket : public Connectivity::Packet {
 public:
  StubPacket(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  uint32_t GetSize() const override { return size_; }
  const uint8_t* GetData() const override { return data_; }

 private:
  const uint8_t* data_;
  uint32_t size_;
};

class ParametersPacket : public Connectivity::Packet {
 public:
  ParametersPacket() = default;
  ParametersPacket(const uint8_t* data, uint32_t size) : bytes_(data, data + size) {}
  uint32_t GetSize() const override { return static_cast<uint32_t>(bytes_.size()); }
  // Null when empty.
  const uint8_t* GetData() const override { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace Server
}  // namespace Binding

#endif  // VELRUN_BINDING_REQUEST_PACKETS_H_
