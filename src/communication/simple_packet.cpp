#include "communication/simple_packet.h"

#include <algorithm>
#include <cstring>

namespace Communication {

void SimplePacket::Reset(uint32_t size) {
  fill_ = 0;
  buffer_.assign(size, 0);
}

uint8_t* SimplePacket::Append(const void* data, uint32_t length, uint32_t* written) {
  const uint32_t count = std::min<uint32_t>(length, static_cast<uint32_t>(buffer_.size()) - fill_);
  if (written != nullptr) *written = count;
  if (buffer_.empty()) return nullptr;
  if (count == 0 || data == nullptr) {
    if (written != nullptr) *written = 0;
    return buffer_.data();
  }
  uint8_t* at = buffer_.data() + fill_;
  std::memcpy(at, data, count);
  fill_ += count;
  return at;
}

}  // namespace Communication
