#include "por/util/binary_data.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/number_format.h"
#include "common/value_text.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/value_access.h"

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

// The names of recent streams, by hash: units read one after another mostly repeat their names,
// which then share one text block instead of each allocating its own. One per thread.
class NameCache {
 public:
  NameRef Get(const char* text, size_t length) {
    if (length > kLongest) return NameRef(std::string_view(text, length));
    const uint32_t hash = NameRef::Hash(text, length);
    NameRef& slot = slots_[hash % kSlots];
    const char* held = slot.GetText();
    if (slot.GetHash() != hash || std::strncmp(held, text, length) != 0 || held[length] != '\0')
      slot = NameRef(std::string_view(text, length));
    return slot;
  }

 private:
  static constexpr size_t kLongest = 64;
  static constexpr size_t kSlots = 256;
  NameRef slots_[kSlots];
};

thread_local NameCache t_names;

// Reads one unit and checks the grammar as it goes; events reach the walker in stream order.
// Walker: a UnitWalker, or any class with the same operations.
template <class Walker>
class StreamParser {
 public:
  StreamParser(const uint8_t* data, size_t size, Walker& walker)
      : data_(data), size_(size), walker_(walker), names_(t_names) {}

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
  // A name record: a String record whose code units are narrowed to their low bytes (up to the
  // first unit whose low byte is zero).
  NameRef TakeName() {
    size_t at = pos_;
    if (Take() != Type::kString) Fail(at);
    at = pos_;
    uint32_t count;
    const uint8_t* bytes = TakeCounted(count);
    if (count % 2 != 0) Fail(at);
    char small[64];
    std::string large;
    char* narrow = small;
    if (count / 2 > sizeof small) {
      large.resize(count / 2);
      narrow = large.data();
    }
    size_t length = 0;
    while (length < count / 2 && bytes[2 * length] != 0) {
      narrow[length] = static_cast<char>(bytes[2 * length]);
      ++length;
    }
    return names_.Get(narrow, length);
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
      std::string previous;  // its text
      bool first = true;
      while (Peek() == kProperty) {
        at = pos_++;
        NameRef name = TakeName();
        if (!first && NameRef::Compare(previous.c_str(), name.GetText()) >= 0) Fail(at);
        first = false;
        previous.assign(name.GetText());
        walker_.OnProperty(std::move(name));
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
  Walker& walker_;
  NameCache& names_;  // the thread's, looked up once
};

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

template <class Consumer>
void BasicBinaryDataProvider<Consumer>::Name(uint8_t marker, const NameRef& name) {
  const char* text = name.GetText();
  const size_t length = std::strlen(text);
  if (2 * length > UINT32_MAX) ThrowTooLarge(2 * length);
  // Marker, String tag, count and the widened bytes go out in as few pieces as fit the buffer.
  uint8_t buffer[128] = {marker, Type::kString};
  size_t used = 2;
  PutLittleEndian(buffer + used, 2 * length, 4);
  used += 4;
  for (size_t i = 0; i < length; ++i) {
    if (used + 2 > sizeof buffer) {
      consumer_.Consume(buffer, used);
      used = 0;
    }
    buffer[used++] = static_cast<uint8_t>(text[i]);
    buffer[used++] = 0;
  }
  consumer_.Consume(buffer, used);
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
  StreamParser<UnitWalker>(data_, size_, walker).Parse();
}

std::unique_ptr<Construction::Unit> ReadBinaryData(const uint8_t* data, size_t size,
                                                   Construction::UnitFactory& factory) {
  if (size == 0) return nullptr;
  FreshUnitBuilder builder(factory);
  StreamParser<FreshUnitBuilder>(data, size, builder).Parse();
  return builder.Release();
}

std::unique_ptr<Construction::Unit> ReadBinaryBlob(const std::vector<uint8_t>& blob,
                                                   Construction::UnitFactory& factory) {
  return ReadBinaryData(blob.data(), blob.size(), factory);
}

}  // namespace Util
}  // namespace Por
