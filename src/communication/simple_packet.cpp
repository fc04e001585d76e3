#include "communication/simple_packet.h"

#include <algorithm>
#include <cstring>

namespace Communication {

void SimplePacket::Reset(uint32_t size) {
  ResetUncleared(size);
  if (size > 0) std::memset(buffer_.get(), 0, size);
}

void SimplePacket::ResetUncleared(uint32_t size) {
  fill_ = 0;
  if (size != size_) {
    buffer_.reset();
    size_ = 0;
    if (size > 0) buffer_.reset(new uint8_t[size]);
    size_ = size;
  }
}

uint8_t* SimplePacket::Extend(uint32_t length, uint32_t* count) {
  *count = std::min<uint32_t>(length, size_ - fill_);
  uint8_t* at = buffer_.get() + fill_;
  fill_ += *count;
  return at;
}

bool SimplePacket::Overlaps(const uint8_t* data, uint32_t size) const {
  if (size_ == 0 || data == nullptr || size == 0) return false;
  const auto first = reinterpret_cast<uintptr_t>(data), start = reinterpret_cast<uintptr_t>(buffer_.get());
  return first < start + size_ && start < first + size;
}

uint8_t* SimplePacket::Append(const void* data, uint32_t length, uint32_t* written) {
  const uint32_t count = std::min<uint32_t>(length, size_ - fill_);
  if (written != nullptr) *written = count;
  if (size_ == 0) return nullptr;
  if (count == 0 || data == nullptr) {
    if (written != nullptr) *written = 0;
    return buffer_.get();
  }
  uint8_t* at = buffer_.get() + fill_;
  std::memcpy(at, data, count);
  fill_ += count;
  return at;
}

}  // namespace Communication
