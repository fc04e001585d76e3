// The canonical byte stream of units, its size and the unit hash (MD5 of the stream).
//
// Every unit has one byte form: its value-first walk encoded event by event, with no header, count
// or checksum (stored unit blobs, packet fields and object ids all depend on it, byte for byte):
//   unit = 'U' value [property blocks | element units] trait blocks 'E'
//   property block = 'P' name unit; trait block = 'T' name unit
//   value = 'C' (composite) | 'A' (array) | tag (the value type index 0x00..0x0E) and payload
//   name = a String record of the name's bytes widened to UTF-16.
// Payloads are little-endian: Boolean 1 byte, Byte/SByte 1, Word/SWord 2, DWord/SDWord 4,
// QWord/SQWord 8, Double 8 (binary64), Guid 16 (storage order), and for Blob, String (UTF-16LE
// code units) and Error (binary error form) a u32 byte count and the bytes.
#ifndef VELRUN_POR_UTIL_BINARY_DATA_H_
#define VELRUN_POR_UTIL_BINARY_DATA_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/md5.h"
#include "por/unit_factory.h"
#include "por/util/unit_walker.h"

namespace Por {
namespace Util {

// Receives the stream in pieces: each marker or tag byte, each count, each payload.
class BinaryDataConsumer : public Common::NonCopyable {
 public:
  virtual void Consume(const uint8_t* data, size_t size) = 0;
};

// Appends to a byte vector. The vector is sized to its capacity while the writer writes into it
// and cut to what was written when the writer goes.
class BlobWriter final : public BinaryDataConsumer {
 public:
  explicit BlobWriter(std::vector<uint8_t>& out) : out_(out), end_(out.size()) {
    out_.resize(std::max(out_.capacity(), end_ + 64));
  }
  ~BlobWriter() override { out_.resize(end_); }
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  void Consume(const uint8_t* data, size_t size) override {
    uint8_t* to = Extend(size);
    if (size < 8) {
      for (size_t i = 0; i < size; ++i) to[i] = data[i];  // markers and counts
    } else if (size <= 16) {
      // Scalars and short records: two eight-byte moves that may overlap.
      std::memcpy(to, data, 8);
      std::memcpy(to + size - 8, data + size - 8, 8);
    } else {
      CopyLarge(to, data, size);
    }
  }

  // Room for `size` more bytes, which the caller writes; returns where they start.
  uint8_t* Extend(size_t size) {
    if (out_.size() - end_ < size) out_.resize(std::max(2 * out_.size(), end_ + size));
    uint8_t* to = out_.data() + end_;
    end_ += size;
    return to;
  }

 private:
  // Out of line: small pieces keep the loop above inlined at their call sites.
  [[gnu::noinline]] static void CopyLarge(uint8_t* to, const uint8_t* data, size_t size) {
    std::memcpy(to, data, size);
  }

  std::vector<uint8_t>& out_;
  size_t end_;
};

// Counts the bytes; a total beyond 32 bits fails with Por::ModuleError 0xFA0001.
class BlobSizeEvalLogic final : public BinaryDataConsumer {
 public:
  void Consume(const uint8_t*, size_t size) override;
  uint32_t GetSize() const { return static_cast<uint32_t>(size_); }

 private:
  uint64_t size_ = 0;
};

class MD5HashConsumer final : public BinaryDataConsumer {
 public:
  void Consume(const uint8_t* data, size_t size) override { md5_.Update(data, size); }
  // The digest as a GUID whose 16 storage bytes are the digest bytes in order.
  Common::Guid Final();

 private:
  Common::Md5 md5_;
};

// Writes the stream of the events it receives into a consumer. A Blob, String or Error payload
// whose size does not fit the u32 count fails with Por::ModuleError 0xFA0001.
template <class Consumer>
class BasicBinaryDataProvider final : public UnitWalker {
 public:
  explicit BasicBinaryDataProvider(Consumer& consumer) : consumer_(consumer) {}
  void BeginUnit() override { Marker('U'); }
  void EndUnit() override { Marker('E'); }
  void OnProperty(const NameRef& name) override { Name('P', name); }
  void OnTrait(const NameRef& name) override { Name('T', name); }
  void OnNil() override { Marker(Type::kNil); }
  void OnError(const Common::Error& value) override;
  void OnString(const Common::WString& value) override;
  void OnGuid(const Common::Guid& value) override;
  void OnBlob(const Blob& value) override;
  void OnDouble(double value) override;
  void OnSQWord(int64_t value) override { Scalar(Type::kSQWord, static_cast<uint64_t>(value), 8); }
  void OnQWord(uint64_t value) override { Scalar(Type::kQWord, value, 8); }
  void OnSDWord(int32_t value) override { Scalar(Type::kSDWord, static_cast<uint32_t>(value), 4); }
  void OnDWord(uint32_t value) override { Scalar(Type::kDWord, value, 4); }
  void OnSWord(int16_t value) override { Scalar(Type::kSWord, static_cast<uint16_t>(value), 2); }
  void OnWord(uint16_t value) override { Scalar(Type::kWord, value, 2); }
  void OnSByte(int8_t value) override { Scalar(Type::kSByte, static_cast<uint8_t>(value), 1); }
  void OnByte(uint8_t value) override { Scalar(Type::kByte, value, 1); }
  void OnBoolean(bool value) override { Scalar(Type::kBoolean, value ? 1 : 0, 1); }
  void OnArray() override { Marker('A'); }
  void OnComposite() override { Marker('C'); }

 private:
  void Marker(uint8_t byte) { consumer_.Consume(&byte, 1); }
  void Scalar(uint8_t tag, uint64_t value, size_t size);
  void Count(size_t count);
  void Name(uint8_t marker, const NameRef& name);

  Consumer& consumer_;
};

using BinaryDataProvider = BasicBinaryDataProvider<BinaryDataConsumer>;

// Appends the unit's stream to `out`.
void WriteBinaryData(const View::Unit& unit, std::vector<uint8_t>& out);
// The stream's length without producing it; beyond 32 bits fails with Por::ModuleError 0xFA0001.
uint32_t GetBinaryDataSize(const View::Unit& unit);
// MD5 of the stream as a GUID whose storage bytes are the digest in order.
Common::Guid GetUnitHash(const View::Unit& unit);

// Replays a stream as walk events. The stream is checked as it is read: anything but exactly one
// well-formed unit (a stream that ends early, bytes after the root's 'E', an unknown byte, a name
// that is not a String record, an odd String count, a count beyond the bytes held, a property name
// not strictly above the one before it, units nested deeper than kMaxUnitNesting) fails with
// Por::ModuleError 0xFA0001 naming the byte offset. It never reads outside [data, data + size).
class BinaryDataReader {
 public:
  BinaryDataReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // An empty stream emits nothing.
  void Walk(UnitWalker& walker) const;

 private:
  const uint8_t* data_;
  size_t size_;
};

// The unit of a stream; null for an empty stream. Failures as BinaryDataReader.
std::unique_ptr<Construction::Unit> ReadBinaryData(const uint8_t* data, size_t size,
                                                   Construction::UnitFactory& factory);
std::unique_ptr<Construction::Unit> ReadBinaryBlob(const std::vector<uint8_t>& blob,
                                                   Construction::UnitFactory& factory);

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_BINARY_DATA_H_
