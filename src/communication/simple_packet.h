// Communication::SimplePacket, the one-allocation byte buffer every message and conversation packet
// is built in, and Communication::PacketImpl, a Connectivity::Packet view into such a buffer.
//
// A writer sizes the buffer once (`Reset`, or `ResetUncleared` when it appends every byte) and fills
// it with `Append`, which never grows it. Used by one thread at a time.
//
// Buffers of 64 KiB and more come from, and go back to, a cache of a few blocks per thread: a fresh
// block of a megabyte costs hundreds of page faults, which made large messages slow.
#ifndef VELRUN_COMMUNICATION_SIMPLE_PACKET_H_
#define VELRUN_COMMUNICATION_SIMPLE_PACKET_H_

#include <cstdint>
#include <memory>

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
  SimplePacket() = default;
  SimplePacket(const SimplePacket&) = delete;
  SimplePacket& operator=(const SimplePacket&) = delete;
  ~SimplePacket();

  // Empties the buffer and sizes it to exactly `size` zero bytes.
  void Reset(uint32_t size);
  // As Reset, but the bytes are not cleared: for writers that append all `size` of them at once.
  void ResetUncleared(uint32_t size);
  // Copies what fits of `data` at the fill mark and advances it; `written` (when given) receives the
  // count. Returns where the bytes went: the start of the buffer when nothing was copied, null when
  // the buffer is empty.
  uint8_t* Append(const void* data, uint32_t length, uint32_t* written = nullptr);
  // Advances the fill mark over what fits of `length` bytes that the caller writes itself; `count`
  // receives how many. Returns where they start.
  uint8_t* Extend(uint32_t length, uint32_t* count);
  uint32_t GetFill() const { return fill_; }
  // The start of the buffer; null while nothing was written.
  uint8_t* GetData() { return fill_ == 0 ? nullptr : buffer_.get(); }
  const uint8_t* GetData() const { return fill_ == 0 ? nullptr : buffer_.get(); }
  uint32_t GetCapacity() const { return size_; }
  // Whether [data, data + size) shares bytes with the buffer.
  bool Overlaps(const uint8_t* data, uint32_t size) const;

 protected:
  uint8_t* Start() { return buffer_.get(); }

 private:
  void Release();

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_ = 0;  // of buffer_
  uint32_t size_ = 0;
  uint32_t fill_ = 0;
};

}  // namespace Communication

#endif  // VELRUN_COMMUNICATION_SIMPLE_PACKET_H_
