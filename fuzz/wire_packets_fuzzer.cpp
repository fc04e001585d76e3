// Fuzzes the packet reader of a connection (a peer's bytes on the stream): packets are read one
// after another until the reader refuses one or the bytes end; no read goes past the stream, and
// every ClientInfo body is read into a connection record. The body buffer grows with the bytes that
// arrive (by at most a growth step, or as much as it holds, at a time), or is a block stored by an
// earlier buffer of the same input, never at once to a length a header only announced. Each input
// starts from an empty store of receive blocks, so that what it does depends on it alone.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/message_catalogue.h"
#include "connectivity/client_info.h"
#include "connectivity/packet_processor.h"
#include "connectivity/receive_blocks.h"

namespace {

// The reader's growth step (connectivity/packet_processor.cpp).
constexpr size_t kGrowthStep = 64 * 1024;

// A stream that delivers the input once and swallows what is sent.
class MemoryStream : public Network::StreamSocket {
 public:
  MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool SetNoDelay(bool) override { return true; }
  bool SetKeepAlive() override { return true; }
  bool Send(const void*, uint32_t, const void*, uint32_t, const void*, uint32_t) override { return true; }
  // As a socket: `once` answers what is there (0 only at the end), otherwise all or nothing.
  uint32_t Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) override {
    const uint32_t first = Take(data1, capacity1);
    if (first < capacity1) return once ? first : 0;
    const uint32_t second = Take(data2, capacity2);
    return second < capacity2 && !once ? 0 : first + second;
  }
  bool Interrupt() override { return true; }
  size_t delivered() const { return at_; }
  void Shutdown() override {}
  void Detach(std::vector<uint8_t>*, Network::SocketDescriptorPtr*) override {}
  Network::Socket* GetSocket() override { return nullptr; }
  uint8_t GetKind() override { return Network::kStreamKindTcp; }

 private:
  uint32_t Take(void* out, uint32_t capacity) {
    const size_t count = std::min<size_t>(capacity, size_ - at_);
    if (count > 0) std::memcpy(out, data_ + at_, count);
    at_ += count;
    return static_cast<uint32_t>(count);
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  Connectivity::SetMaxPacketSize(1 << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Connectivity::ReceiveBlocks::Clear();
  size_t largest_storable = 0;  // the largest buffer of this input the store may have kept
  auto owned = std::make_unique<MemoryStream>(data, size);
  const MemoryStream& stream = *owned;
  Connectivity::PacketProcessor processor(std::move(owned));
  Connectivity::PacketProcessor::ReceiveBuffer buffer;
  size_t consumed = 0;
  for (;;) {
    Connectivity::PacketHeader header;
    uint32_t length = 0;
    const bool read =
        processor.ReadPacket(header, buffer, length) == Connectivity::PacketProcessor::ReadResult::kPacket;
    const size_t arrived = stream.delivered();
    const size_t grown = arrived + std::max(kGrowthStep, arrived);
    if (buffer.capacity() > std::max(grown, largest_storable)) __builtin_trap();
    if (buffer.capacity() >= Connectivity::ReceiveBlocks::kMinimum &&
        buffer.capacity() <= Connectivity::ReceiveBlocks::kMaximum) {
      largest_storable = std::max(largest_storable, buffer.capacity());
    }
    if (!read) break;
    consumed += 19 + size_t{length};
    if (consumed > size || !header.IsValid() || length > Connectivity::GetMaxPacketSize()) __builtin_trap();
    if (header.kind == Connectivity::kPacketClientInfo) {
      Connectivity::ConnectionInfo info;
      Connectivity::ReadClientInfo(buffer.data(), length, info);
      if (info.HighestVersion == 0 && length == 8 && (buffer.data()[0] == 8 && buffer.data()[1] == 0 &&
                                                      buffer.data()[2] == 0 && buffer.data()[3] == 0) &&
          (buffer.data()[4] & 2) == 0) {
        __builtin_trap();  // flags without the versions bit give versions 1
      }
    }
  }
  return 0;
}
