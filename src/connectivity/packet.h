// Connectivity packets: the frame every layer of the remote-call stack travels in, and the read-only
// views of bytes (`Packet`) that the layers hand each other.
//
// On the wire a packet is a 15-byte header (u32 version 2, u16 signature 0x5F3B, byte kind, u64 id),
// a u32 body length and the body, all little-endian. Ids come from a per-connection signed 32-bit
// counter, sign-extended to 64 bits; replies and cancels carry the id of their request.
#ifndef VELRUN_CONNECTIVITY_PACKET_H_
#define VELRUN_CONNECTIVITY_PACKET_H_

#include <cstdint>
#include <vector>

namespace Connectivity {

// The connectivity (message-format) version of this program.
constexpr uint8_t kConnectivityVersion = 2;

constexpr uint32_t kPacketVersion = 2;
constexpr uint16_t kPacketSignature = 0x5F3B;
constexpr uint32_t kPacketHeaderSize = 15;
constexpr uint32_t kPacketLengthSize = 4;

// Packet kinds.
constexpr uint8_t kPacketRequest = 1;
constexpr uint8_t kPacketOneWay = 2;
constexpr uint8_t kPacketReply = 3;
constexpr uint8_t kPacketCancel = 4;
constexpr uint8_t kPacketClientInfo = 5;

// The code of a rejected header (and of the connectivity layer's own failures).
constexpr uint32_t kErrorConnectivity = 0xAF0002;

// The most body bytes a reader accepts in one packet: the setting VELRUN_MAX_PACKET_SIZE (decimal
// bytes), 1 GiB by default. A larger announced length closes the link before anything is allocated
// for it.
constexpr char kMaxPacketSizeSetting[] = "VELRUN_MAX_PACKET_SIZE";
constexpr uint32_t kDefaultMaxPacketSize = 0x40000000;

// Process-wide; the setting is read on first use.
uint32_t GetMaxPacketSize();
// Overrides the setting; 0 goes back to it.
void SetMaxPacketSize(uint32_t bytes);

struct PacketHeader {
  uint32_t version = kPacketVersion;
  uint16_t signature = kPacketSignature;
  uint8_t kind = 0;
  uint64_t id = 0;

  void Encode(uint8_t out[kPacketHeaderSize]) const;
  static PacketHeader Decode(const uint8_t in[kPacketHeaderSize]);
  bool IsValid() const { return version == kPacketVersion && signature == kPacketSignature; }
};

// A read-only view of bytes; what it points at belongs to the implementation.
class Packet {
 public:
  virtual uint32_t GetSize() const = 0;
  // The first byte; may be null when the size is 0.
  virtual const uint8_t* GetData() const = 0;
  virtual ~Packet() = default;
};

// A view of bytes owned elsewhere; valid as long as they are.
class PacketDataProxy : public Packet {
 public:
  PacketDataProxy() = default;
  PacketDataProxy(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  uint32_t GetSize() const override { return size_; }
  const uint8_t* GetData() const override { return data_; }

 private:
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

// An owning copy of bytes.
class PacketData : public Packet {
 public:
  PacketData() = default;
  PacketData(const uint8_t* data, uint32_t size) : bytes_(data, data + size) {}
  explicit PacketData(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t GetSize() const override { return static_cast<uint32_t>(bytes_.size()); }
  const uint8_t* GetData() const override { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_PACKET_H_
