#include "por/util/binary_data.h"

#include <algorithm>
#include <cstring>

#include "common/number_format.h"
#include "common/value_text.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/unit_accumulator.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/binary_data.cpp");

constexpr uint8_t kBegin = 'U';
constexpr uint8_t kEnd = 'E';
constexpr uint8_t kProperty = 'P';
constexpr uint8_t kTrait = 'T';
constexpr uint8_t kComposite = 'C';
constexpr uint8_t kArray = 'A';

[[noreturn]] void ThrowTooLarge(uint64_t size) {
  ThrowModuleError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorStreamTooLarge, Common::DecimalWText(size));
}

void PutLittleEndian(uint8_t* out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t* in, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

// Reads one unit and checks the grammar as it goes; events reach the walker in stream order.
class StreamParser {
 public:
  StreamParser(const uint8_t* data, size_t size, UnitWalker& walker) : data_(data), size_(size), walker_(walker) {}

  void Parse() {
    Unit(1);
    if (pos_ != size_) Fail(pos_);  // bytes after the root
  }

 private:
  [[noreturn]] void Fail(size_t offset) const {
    ThrowModuleError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::PorStreamMalformed,
                     Common::DecimalWText(offset));
  }

  // The next byte without taking it; the end of the stream is an error here.
  uint8_t Peek() const {
    if (pos_ >= size_) Fail(pos_);
    return data_[pos_];
  }
  uint8_t Take() {
    uint8_t byte = Peek();
    ++pos_;
    return byte;
  }
  const uint8_t* TakeBytes(size_t count) {
    if (size_ - pos_ < count) Fail(pos_);
    const uint8_t* bytes = data_ + pos_;
    pos_ += count;
    return bytes;
  }
  uint64_t TakeNumber(size_t size) { return GetLittleEndian(TakeBytes(size), size); }
  // A u32 count and the bytes it counts.
  const uint8_t* TakeCounted(uint32_t& count) {
    count = static_cast<uint32_t>(TakeNumber(4));
    return TakeBytes(count);
  }
  Common::WString TakeString() {
    size_t at = pos_;
    uint32_t count;
    const uint8_t* bytes = TakeCounted(count);
    if (count % 2 != 0) Fail(at);
    Common::WString text(count / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<Common::WChar>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return text;
  }
  // A name record: a String record whose code units are narrowed to their low bytes.
  NameRef TakeName() {
    size_t at = pos_;
    if (Take() != Type::kString) Fail(at);
    return NameRef(Common::WStringToNarrow(TakeString()));
  }

  void Unit(uint32_t level) {
    size_t at = pos_;
    if (Take() != kBegin || level > kMaxUnitNesting) Fail(at);
    walker_.BeginUnit();
    at = pos_;
    uint8_t value = Take();
    if (value == kComposite) {
      walker_.OnComposite();
      // Property names come in strictly ascending order: a repeated or unsorted name would be
      // merged with or replace the one before it.
      NameRef previous;
      bool first = true;
      while (Peek() == kProperty) {
        at = pos_++;
        NameRef name = TakeName();
        if (!first && NameRef::Compare(previous, name) >= 0) Fail(at);
        first = false;
        walker_.OnProperty(name);
        previous = std::move(name);
        Unit(level + 1);
      }
    } else if (value == kArray) {
      walker_.OnArray();
      while (Peek() == kBegin) Unit(level + 1);
    } else {
      Scalar(value, at);
    }
    while (Peek() == kTrait) {
      ++pos_;
      walker_.OnTrait(TakeName());
      Unit(level + 1);
    }
    at = pos_;
    if (Take() != kEnd) Fail(at);
    walker_.EndUnit();
  }

  void Scalar(uint8_t tag, size_t at) {
    switch (tag) {
      case Type::kNil: walker_.OnNil(); break;
      case Type::kBoolean: walker_.OnBoolean(TakeNumber(1) != 0); break;
      case Type::kByte: walker_.OnByte(static_cast<uint8_t>(TakeNumber(1))); break;
      case Type::kSByte: walker_.OnSByte(static_cast<int8_t>(TakeNumber(1))); break;
      case Type::kWord: walker_.OnWord(static_cast<uint16_t>(TakeNumber(2))); break;
      case Type::kSWord: walker_.OnSWord(static_cast<int16_t>(TakeNumber(2))); break;
      case Type::kDWord: walker_.OnDWord(static_cast<uint32_t>(TakeNumber(4))); break;
      case Type::kSDWord: walker_.OnSDWord(static_cast<int32_t>(TakeNumber(4))); break;
      case Type::kQWord: walker_.OnQWord(TakeNumber(8)); break;
      case Type::kSQWord: walker_.OnSQWord(static_cast<int64_t>(TakeNumber(8))); break;
      case Type::kDouble: {
        uint64_t bits = TakeNumber(8);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        walker_.OnDouble(value);
        break;
      }
      case Type::kBlob: {
        uint32_t count;
        const uint8_t* bytes = TakeCounted(count);
        walker_.OnBlob(Blob(bytes, bytes + count));
        break;
      }
      case Type::kGuid: walker_.OnGuid(Common::Guid::FromBytes(TakeBytes(16))); break;
      case Type::kString: walker_.OnString(TakeString()); break;
      case Type::kError: {
        uint32_t count;
        const uint8_t* bytes = TakeCounted(count);
        walker_.OnError(Common::Error::Deserialize(bytes, count));
        break;
      }
      default: Fail(at);
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  UnitWalker& walker_;
};

}  // namespace

void BlobSizeEvalLogic::Consume(const uint8_t*, size_t size) {
  size_ += size;
  if (size_ > UINT32_MAX) ThrowTooLarge(size_);
}

Common::Guid MD5HashConsumer::Final() {
  uint8_t digest[Common::Md5::kDigestSize];
  md5_.Final(digest);
  return Common::Guid::FromBytes(digest);
}

template <class Consumer>
void BasicBinaryDataProvider<Consumer>::Scalar(uint8_t tag, uint64_t value, size_t size) {
  uint8_t bytes[9];
  bytes[0] = tag;
  PutLittleEndian(bytes + 1, value, size);
  consumer_.Consume(bytes, size + 1);
}

template <class Consumer>
void BasicBinaryDataProvider<Consumer>::Count(size_t count) {
  if (count > UINT32_MAX) ThrowTooLarge(count);
  uint8_t bytes[4];
  PutLittleEndian(bytes, count, 4);
  consumer_.Consume(bytes, 4);
}

template <class Consumer>
void BasicBinaryDataProvider<Consumer>::Name(uint8_t marker, const NameRef& name) {
  const char* text = name.GetText();
  size_t length = std::strlen(text);
  uint8_t head[2] = {marker, Type::kString};
  consumer_.Consume(head, 2);
  Count(2 * length);
  uint8_t units[128];
  for (size_t done = 0; done < length;) {
    size_t n = std::min(length - done, sizeof(units) / 2);
    for (size_t i = 0; i < n; ++i) {
      units[2 * i] = static_cast<uint8_t>(text[done + i]);
      units[2 * i + 1] = 0;
    }
    consumer_.Consume(units, 2 * n);
    done += n;
  }
}

template <class Consumer>
void BasicBinaryDataProvider<Consumer>::OnString(const Common::WString& value) {
  Marker(Type::kString);
  if (value.size() > UINT32_MAX / 2) ThrowTooLarge(uint64_t{value.size()} * 2);
  Count(2 * value.size());
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (!value.empty()) consumer_.Consume(reinterpret_cast<const uint8_t*>(value.data()), 2 * value.size());
#else
  uint8_t units[128];
  for (size_t done = 0; done < value.size();) {
    size_t n = std::min(value.size() - done, sizeof(units) / 2);
    for (size_t i = 0; i < n; ++i) PutLittleEndian(units + 2 * i, value[done + i], 2);
    consumer_.Consume(units, 2 * n);
    done += n;
  }
#endif
}

template <class Consumer>
void BasicBinaryDataProvider<Consumer>::OnBlob(const Blob& value) {
  Marker(Type::kBlob);
  Count(value.size());
  if (!value.empty()) consumer_.Consume(value.data(), value.size());
}

template <class Consumer>
void BasicBinaryDataProvider<Consumer>::OnGuid(const Common::Guid& value) {
  uint8_t bytes[17];
  bytes[0] = Type::kGuid;
  value.ToBytes(bytes + 1);
  consumer_.Consume(bytes, sizeof bytes);
}

template <class Consumer>
void BasicBinaryDataProvider<Consumer>::OnDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Scalar(Type::kDouble, bits, 8);
}

template <class Consumer>
void BasicBinaryDataProvider<Consumer>::OnError(const Common::Error& value) {
  std::vector<uint8_t> bytes = Common::Error::Serialize(value);
  Marker(Type::kError);
  Count(bytes.size());
  if (!bytes.empty()) consumer_.Consume(bytes.data(), bytes.size());
}

template class BasicBinaryDataProvider<BinaryDataConsumer>;
template class BasicBinaryDataProvider<BlobWriter>;
template class BasicBinaryDataProvider<BlobSizeEvalLogic>;
template class BasicBinaryDataProvider<MD5HashConsumer>;

void WriteBinaryData(const View::Unit& unit, std::vector<uint8_t>& out) {
  BlobWriter writer(out);
  BasicBinaryDataProvider<BlobWriter> provider(writer);
  WalkValueFirstGuide guide;
  Walk(unit, guide, provider);
}

uint32_t GetBinaryDataSize(const View::Unit& unit) {
  BlobSizeEvalLogic counter;
  BasicBinaryDataProvider<BlobSizeEvalLogic> provider(counter);
  WalkValueFirstGuide guide;
  Walk(unit, guide, provider);
  return counter.GetSize();
}

Common::Guid GetUnitHash(const View::Unit& unit) {
  MD5HashConsumer hash;
  BasicBinaryDataProvider<MD5HashConsumer> provider(hash);
  WalkValueFirstGuide guide;
  Walk(unit, guide, provider);
  return hash.Final();
}

void BinaryDataReader::Walk(UnitWalker& walker) const {
  if (size_ == 0) return;
  StreamParser(data_, size_, walker).Parse();
}

std::unique_ptr<Construction::Unit> ReadBinaryData(const uint8_t* data, size_t size,
                                                   Construction::UnitFactory& factory) {
  UnitAccumulator accumulator(factory);
  UnitBuildingWalker builder(accumulator);
  BinaryDataReader(data, size).Walk(builder);
  return accumulator.Release();
}

std::unique_ptr<Construction::Unit> ReadBinaryBlob(const std::vector<uint8_t>& blob,
                                                   Construction::UnitFactory& factory) {
  return ReadBinaryData(blob.data(), blob.size(), factory);
}

}  // namespace Util
}  // namespace Por
