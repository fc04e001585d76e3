#include "por/util/binary_data.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/number_format.h"
#include "common/value_text.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/in_memory_reader.h"
#include "por/util/stream_parser.h"
#include "por/util/value_access.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/binary_data.cpp");

[[noreturn]] void ThrowTooLarge(uint64_t size) {
  ThrowModuleError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::PorStreamTooLarge, Common::DecimalWText(size));
}

void PutLittleEndian(uint8_t* out, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Builds a new unit from the events of a stream, through the factory's interfaces only (the parser
// hands over property names in strictly rising order, so each one is appended).
class FreshUnitBuilder {
 public:
  explicit FreshUnitBuilder(Construction::UnitFactory& factory) : factory_(factory) { frames_.reserve(4); }

  std::unique_ptr<Construction::Unit> Release() { return std::move(result_); }

  void BeginUnit() {
    Frame frame;
    frame.role = pending_;
    frame.name = std::move(pending_name_);
    if (pending_ == Role::kNone) frame.role = frames_.empty() ? Role::kRoot : Role::kElement;
    pending_ = Role::kNone;
    frames_.push_back(std::move(frame));
  }
  void EndUnit() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.unit == nullptr) ThrowNullUnit();
    switch (frame.role) {
      case Role::kProperty: {
        frames_.back().composite->Set(factory_.CreateProperty(frame.name, std::move(frame.unit)));
        break;
      }
      case Role::kTrait:
        frames_.back().unit->GetTraits().Add(factory_.CreateTrait(frame.name, std::move(frame.unit)));
        break;
      case Role::kElement:
        frames_.back().array->PushBack(std::move(frame.unit));
        break;
      default:
        result_ = std::move(frame.unit);
        break;
    }
  }
  void OnProperty(NameRef&& name) { Pending(Role::kProperty, std::move(name)); }
  void OnTrait(NameRef&& name) { Pending(Role::kTrait, std::move(name)); }
  void OnComposite() {
    Value(factory_.CreateComposite());
    frames_.back().composite = &GetConstructionCompositeValue(*frames_.back().unit);
  }
  void OnArray() {
    Value(factory_.CreateArray());
    frames_.back().array = &GetConstructionArrayValue(*frames_.back().unit);
  }
  void OnNil() { Value(factory_.CreateNil()); }
  void OnError(const Common::Error& value) { Value(factory_.CreateError(value)); }
  void OnString(const Common::WString& value) { Value(factory_.CreateString(value)); }
  void OnGuid(const Common::Guid& value) { Value(factory_.CreateGuid(value)); }
  void OnBlob(const Blob& value) { Value(factory_.CreateBlob(value)); }
  void OnDouble(double value) { Value(factory_.CreateDouble(value)); }
  void OnSQWord(int64_t value) { Value(factory_.CreateSQWord(value)); }
  void OnQWord(uint64_t value) { Value(factory_.CreateQWord(value)); }
  void OnSDWord(int32_t value) { Value(factory_.CreateSDWord(value)); }
  void OnDWord(uint32_t value) { Value(factory_.CreateDWord(value)); }
  void OnSWord(int16_t value) { Value(factory_.CreateSWord(value)); }
  void OnWord(uint16_t value) { Value(factory_.CreateWord(value)); }
  void OnSByte(int8_t value) { Value(factory_.CreateSByte(value)); }
  void OnByte(uint8_t value) { Value(factory_.CreateByte(value)); }
  void OnBoolean(bool value) { Value(factory_.CreateBoolean(value)); }

 private:
  enum class Role { kNone, kRoot, kProperty, kTrait, kElement };
  struct Frame {
    Role role = Role::kNone;
    NameRef name;
    std::unique_ptr<Construction::Unit> unit;
    Construction::CompositeValue* composite = nullptr;
    Construction::ArrayValue* array = nullptr;
  };

  void Pending(Role role, NameRef&& name) {
    pending_ = role;
    pending_name_ = std::move(name);
  }
  void Value(std::unique_ptr<Construction::Unit> unit) { frames_.back().unit = std::move(unit); }

  Construction::UnitFactory& factory_;
  std::vector<Frame> frames_;
  Role pending_ = Role::kNone;
  NameRef pending_name_;
  std::unique_ptr<Construction::Unit> result_;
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

namespace {

// Writes the `count` bytes of `text` as UTF-16LE units (two bytes each) at `to`.
void Widen(const char* text, size_t count, uint8_t* to) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8, to += 16) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
  }
#endif
  for (; i < count; ++i, to += 2) {
    to[0] = static_cast<uint8_t>(text[i]);
    to[1] = 0;
  }
}

}  // namespace

template <class Consumer>
void BasicBinaryDataProvider<Consumer>::Name(uint8_t marker, const NameRef& name) {
  const char* text = name.GetText();
  const size_t length = std::strlen(text);
  if (2 * length > UINT32_MAX) ThrowTooLarge(2 * length);
  if constexpr (std::is_same_v<Consumer, BlobWriter>) {
    // Marker, String tag, count and the widened bytes straight into the stream.
    uint8_t* to = consumer_.Extend(6 + 2 * length);
    to[0] = marker;
    to[1] = Type::kString;
    PutLittleEndian(to + 2, 2 * length, 4);
    Widen(text, length, to + 6);
  } else {
    // The same in as few pieces as fit the buffer; only the bytes written are sent, so the buffer
    // is not cleared.
    uint8_t buffer[128];
    buffer[0] = marker;
    buffer[1] = Type::kString;
    PutLittleEndian(buffer + 2, 2 * length, 4);
    size_t used = 6;
    for (size_t done = 0;;) {
      const size_t count = std::min(length - done, (sizeof buffer - used) / 2);
      Widen(text + done, count, buffer + used);
      done += count;
      used += 2 * count;
      if (done == length) break;
      consumer_.Consume(buffer, used);
      used = 0;
    }
    consumer_.Consume(buffer, used);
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

namespace {

// The value-first walk of a unit (value, then its properties or elements, then its traits) straight
// into one provider, without the guide of the general walk.
template <class Provider>
class DirectWalker final : public View::UnitReader,
                           public ItemProcessor<const View::Unit>,
                           public ItemProcessor<const View::Property>,
                           public ItemProcessor<const View::Trait> {
 public:
  explicit DirectWalker(Provider& provider) : p_(provider) {}

  void Walk(const View::Unit& unit) {
    p_.BeginUnit();
    unit.Accept(*this);
    unit.GetTraits().ForEach(static_cast<ItemProcessor<const View::Trait>&>(*this));
    p_.EndUnit();
  }

  void VisitComposite(const View::CompositeValue& value) override {
    p_.OnComposite();
    value.ForEach(static_cast<ItemProcessor<const View::Property>&>(*this));
  }
  void VisitArray(const View::ArrayValue& value) override {
    p_.OnArray();
    value.ForEach(static_cast<ItemProcessor<const View::Unit>&>(*this));
  }
  void VisitError(const View::ComplexValue<Common::Error>& value) override { p_.OnError(value.Get()); }
  void VisitString(const View::ComplexValue<Common::WString>& value) override { p_.OnString(value.Get()); }
  void VisitGuid(const View::ComplexValue<Common::Guid>& value) override { p_.OnGuid(value.Get()); }
  void VisitBlob(const View::ComplexValue<Blob>& value) override { p_.OnBlob(value.Get()); }
  void VisitDouble(const View::ScalarValue<double>& value) override { p_.OnDouble(value.Get()); }
  void VisitSQWord(const View::ScalarValue<int64_t>& value) override { p_.OnSQWord(value.Get()); }
  void VisitQWord(const View::ScalarValue<uint64_t>& value) override { p_.OnQWord(value.Get()); }
  void VisitSDWord(const View::ScalarValue<int32_t>& value) override { p_.OnSDWord(value.Get()); }
  void VisitDWord(const View::ScalarValue<uint32_t>& value) override { p_.OnDWord(value.Get()); }
  void VisitSWord(const View::ScalarValue<int16_t>& value) override { p_.OnSWord(value.Get()); }
  void VisitWord(const View::ScalarValue<uint16_t>& value) override { p_.OnWord(value.Get()); }
  void VisitSByte(const View::ScalarValue<int8_t>& value) override { p_.OnSByte(value.Get()); }
  void VisitByte(const View::ScalarValue<uint8_t>& value) override { p_.OnByte(value.Get()); }
  void VisitBoolean(const View::ScalarValue<bool>& value) override { p_.OnBoolean(value.Get()); }
  void VisitNil(const View::NilValue&) override { p_.OnNil(); }

  bool Process(const View::Unit& element) override {
    Walk(element);
    return false;
  }
  bool Process(const View::Property& property) override {
    p_.OnProperty(property.GetName());
    Walk(property.GetUnit());
    return false;
  }
  bool Process(const View::Trait& trait) override {
    p_.OnTrait(trait.GetName());
    Walk(trait.GetValue());
    return false;
  }

 private:
  Provider& p_;
};

}  // namespace

template class BasicBinaryDataProvider<BinaryDataConsumer>;
template class BasicBinaryDataProvider<BlobWriter>;
template class BasicBinaryDataProvider<BlobSizeEvalLogic>;
template class BasicBinaryDataProvider<MD5HashConsumer>;

void WriteBinaryData(const View::Unit& unit, std::vector<uint8_t>& out) {
  BlobWriter writer(out);
  BasicBinaryDataProvider<BlobWriter> provider(writer);
  DirectWalker<BasicBinaryDataProvider<BlobWriter>>(provider).Walk(unit);
}

uint32_t GetBinaryDataSize(const View::Unit& unit) {
  BlobSizeEvalLogic counter;
  BasicBinaryDataProvider<BlobSizeEvalLogic> provider(counter);
  DirectWalker<BasicBinaryDataProvider<BlobSizeEvalLogic>>(provider).Walk(unit);
  return counter.GetSize();
}

Common::Guid GetUnitHash(const View::Unit& unit) {
  MD5HashConsumer hash;
  BasicBinaryDataProvider<MD5HashConsumer> provider(hash);
  DirectWalker<BasicBinaryDataProvider<MD5HashConsumer>>(provider).Walk(unit);
  return hash.Final();
}

void BinaryDataReader::Walk(UnitWalker& walker) const {
  if (size_ == 0) return;
  Stream::StreamParser<UnitWalker>(data_, size_, walker).Parse();
}

std::unique_ptr<Construction::Unit> ReadBinaryData(const uint8_t* data, size_t size,
                                                   Construction::UnitFactory& factory) {
  if (size == 0) return nullptr;
  // The factory class is final: its type alone tells it (a dynamic cast costs a library call).
  if (typeid(factory) == typeid(Construction::InMemoryUnitFactory)) return ReadBinaryDataToMemory(data, size);
  FreshUnitBuilder builder(factory);
  Stream::StreamParser<FreshUnitBuilder>(data, size, builder).Parse();
  return builder.Release();
}

std::unique_ptr<Construction::Unit> ReadBinaryBlob(const std::vector<uint8_t>& blob,
                                                   Construction::UnitFactory& factory) {
  return ReadBinaryData(blob.data(), blob.size(), factory);
}

}  // namespace Util
}  // namespace Por
