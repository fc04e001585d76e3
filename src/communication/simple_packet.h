// Communication::SimplePacket, the one-allocation byte buffer every message and conversation packet
// is built in, and Communication::PacketImpl, a Connectivity::Packet view into such a buffer.
//
// A writer sizes the buffer once (`Reset`) and fills it with `Append`, which never grows it. Used by
// one thread at a time.
#ifndef VELRUN_COMMUNICATION_SIMPLE_PACKET_H_
#define VELRUN_COMMUNICATION_SIMPLE_PACKET_H_

#include <cstdint>
#include <vector>

#include "connectivity/packet.h"

namespace Communication {

class PacketImpl : public Connectivity::Packet {
 public:
  PacketImpl() = default;
  PacketImpl(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  uint32_t GetSize() const override { return size_; }
  const uint8_t* GetData() const override { return data_; }
  void Set(const uint8_t* data, uint32_t size) {
    data_ = data;
    size_ = size;
  }

 private:
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

class SimplePacket {
 public:
  // Empties the buffer and sizes it to exactly `size` zero bytes.
  void Reset(uint32_t size);
  // Copies what fits of `data` at the fill mark and advances it; `written` (when given) receives the
  // count. Returns where the bytes went: the start of the buffer when nothing was copied, null when
  // the buffer is empty.
  uint8_t* Append(const void* data, uint32_t length, uint32_t* written = nullptr);
  uint32_t GetFill() const { return fill_; }
  // The start of the buffer; null while nothing was written.
  uint8_t* GetData() { return fill_ == 0 || buffer_.empty() ? nullptr : buffer_.data(); }
  const uint8_t* GetData() const { return fill_ == 0 || buffer_.empty() ? nullptr : buffer_.data(); }
  uint32_t GetCapacity() const { return static_cast<uint32_t>(buffer_.size()); }

 protected:
  uint8_t* Start() { return buffer_.empty() ? nullptr : buffer_.data(); }

 private:
  std::vector<uint8_t> buffer_;
  uint32_t fill_ = 0;
};

}  // namespace Communication

#endif  // VELRUN_COMMUNICATION_SIMPLE_PACKET_H_
