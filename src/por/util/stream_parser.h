// The reader of the canonical byte stream (see binary_data.h for its grammar), for the readers
// of por/util: StreamParser replays one unit's events into a walker as it checks the stream.
#ifndef VELRUN_POR_UTIL_STREAM_PARSER_H_
#define VELRUN_POR_UTIL_STREAM_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "common/error.h"
#include "por/limits.h"
#include "por/name_ref.h"
#include "por/value_type.h"

namespace Por {
namespace Util {
namespace Stream {

constexpr uint8_t kBegin = 'U';
constexpr uint8_t kEnd = 'E';
constexpr uint8_t kProperty = 'P';
constexpr uint8_t kTrait = 'T';
constexpr uint8_t kComposite = 'C';
constexpr uint8_t kArray = 'A';

inline uint64_t GetLittleEndian(const uint8_t* in, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

// Por::ModuleError 0xFA0001 naming the byte offset.
[[noreturn]] void ThrowMalformedStream(size_t offset);

// The names of the name records of recent streams, by the records' bytes: units read one after
// another mostly repeat their names, which are then neither narrowed nor looked up again. The
// names come from the process-wide name table, or are shared copies when it has no room. One per
// thread (ThreadNames).
class NameMemo {
 public:
  // The name of a record's `size` bytes of code units.
  NameRef Get(const uint8_t* units, uint32_t size) {
    if (size == 0) return NameRef();
    if (size > kLongest) return Narrow(units, size);
    Slot& slot = slots_[(size * 31 + units[0] + units[size - 2] * 7 + units[size / 2 & ~1u] * 13) % kSlots];
    if (slot.size == size && Same(slot.units, units, size)) return slot.name;
    return Fill(slot, units, size);
  }

 private:
  static constexpr uint32_t kLongest = 128;  // bytes of code units remembered
  static constexpr uint32_t kSlots = 256;
  struct Slot {
    uint32_t size = UINT32_MAX;
    uint8_t units[kLongest];
    NameRef name;
  };

  // Short names are compared in line: most are a few bytes.
  static bool Same(const uint8_t* a, const uint8_t* b, uint32_t size) {
    if (size > 32) return std::memcmp(a, b, size) == 0;
    for (uint32_t i = 0; i < size; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  static NameRef Narrow(const uint8_t* units, uint32_t size);
  NameRef Fill(Slot& slot, const uint8_t* units, uint32_t size);

  Slot slots_[kSlots];
};

NameMemo& ThreadNames();

// Reads one unit and checks the grammar as it goes; events reach the walker in stream order.
// Walker: a UnitWalker, or any class with the same operations.
template <class Walker>
class StreamParser {
 public:
  StreamParser(const uint8_t* data, size_t size, Walker& walker)
      : StreamParser(data, size, walker, ThreadNames()) {}
  // With the thread's memo, for callers that hold it already.
  StreamParser(const uint8_t* data, size_t size, Walker& walker, NameMemo& names)
      : data_(data), size_(size), walker_(walker), names_(names) {}

  void Parse() {
    Unit(1);
    if (pos_ != size_) Fail(pos_);  // bytes after the root
  }

 private:
  [[noreturn]] static void Fail(size_t offset) { ThrowMalformedStream(offset); }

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
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (count != 0) std::memcpy(&text[0], bytes, count);  // UTF-16LE is the memory form
#else
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<Common::WChar>(bytes[2 * i] | bytes[2 * i + 1] << 8);
#endif
    return text;
  }
  // Whether name `a` sorts strictly before `b` (unsigned bytes); in line, as names are short.
  static bool Below(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return static_cast<uint8_t>(*a) < static_cast<uint8_t>(*b);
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
    return names_.Get(bytes, count);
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
        if (!first && !Below(previous.GetText(), name.GetText())) Fail(at);
        first = false;
        previous = name;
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
  NameMemo& names_;
};

}  // namespace Stream
}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_STREAM_PARSER_H_
