#include "por/util/unit_hash.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Por {
namespace Util {
namespace {

constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001B3ULL;

uint64_t Bytes(uint64_t h, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

uint64_t Word(uint64_t h, uint64_t value) { return Bytes(h, &value, sizeof value); }

uint64_t Name(const NameRef& name) { return Bytes(kFnvOffset, name.GetText(), std::strlen(name.GetText())); }

// Sorted and without repeats, so that the combination ignores order (and, for traits, the
// duplicates that set equality ignores).
uint64_t Set(uint64_t h, std::vector<uint64_t>& members) {
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  for (uint64_t m : members) h = Word(h, m);
  return h;
}

class ValueHasher final : public View::UnitReader {
 public:
  uint64_t hash = kFnvOffset;

  void VisitComposite(const View::CompositeValue& value) override {
    Tag(Type::kComposite);
    std::vector<uint64_t> properties;
    auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
      properties.push_back(Word(Name(property.GetName()), HashUnit(property.GetUnit())));
      return false;
    });
    value.ForEach(each);
    hash = Set(hash, properties);
  }
  void VisitArray(const View::ArrayValue& value) override {
    Tag(Type::kArray);
    auto each = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
      hash = Word(hash, HashUnit(element));
      return false;
    });
    value.ForEach(each);
  }
  void VisitError(const View::ComplexValue<Common::Error>& value) override {
    Tag(Type::kError);
    hash = Word(hash, value.Get().GetCode());
  }
  void VisitString(const View::ComplexValue<Common::WString>& value) override {
    Tag(Type::kString);
    hash = Bytes(hash, value.Get().data(), value.Get().size() * sizeof(Common::WChar));
  }
  void VisitGuid(const View::ComplexValue<Common::Guid>& value) override {
    Tag(Type::kGuid);
    uint8_t bytes[16];
    value.Get().ToBytes(bytes);
    hash = Bytes(hash, bytes, sizeof bytes);
  }
  void VisitBlob(const View::ComplexValue<Blob>& value) override {
    Tag(Type::kBlob);
    hash = Bytes(hash, value.Get().data(), value.Get().size());
  }
  void VisitDouble(const View::ScalarValue<double>& value) override {
    Tag(Type::kDouble);
    double d = value.Get();
    if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
    if (d == 0.0) d = 0.0;  // -0.0 equals 0.0
    hash = Bytes(hash, &d, sizeof d);
  }
  void VisitSQWord(const View::ScalarValue<int64_t>& v) override { Scalar(Type::kSQWord, v.Get()); }
  void VisitQWord(const View::ScalarValue<uint64_t>& v) override { Scalar(Type::kQWord, v.Get()); }
  void VisitSDWord(const View::ScalarValue<int32_t>& v) override { Scalar(Type::kSDWord, v.Get()); }
  void VisitDWord(const View::ScalarValue<uint32_t>& v) override { Scalar(Type::kDWord, v.Get()); }
  void VisitSWord(const View::ScalarValue<int16_t>& v) override { Scalar(Type::kSWord, v.Get()); }
  void VisitWord(const View::ScalarValue<uint16_t>& v) override { Scalar(Type::kWord, v.Get()); }
  void VisitSByte(const View::ScalarValue<int8_t>& v) override { Scalar(Type::kSByte, v.Get()); }
  void VisitByte(const View::ScalarValue<uint8_t>& v) override { Scalar(Type::kByte, v.Get()); }
  void VisitBoolean(const View::ScalarValue<bool>& v) override { Scalar(Type::kBoolean, v.Get() ? 1 : 0); }
  void VisitNil(const View::NilValue&) override { Tag(Type::kNil); }

 private:
  void Tag(uint64_t index) { hash = Word(hash, index); }
  template <class T>
  void Scalar(uint64_t index, T value) {
    Tag(index);
    hash = Word(hash, static_cast<uint64_t>(value));
  }
};

}  // namespace

uint64_t HashValue(const View::Unit& unit) {
  ValueHasher value;
  unit.Accept(value);
  return value.hash;
}

uint64_t HashUnit(const View::Unit& unit) {
  const uint64_t value = HashValue(unit);
  std::vector<uint64_t> traits;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    traits.push_back(Word(Name(trait.GetName()), HashUnit(trait.GetValue())));
    return false;
  });
  unit.GetTraits().ForEach(each);
  return traits.empty() ? value : Set(Word(value, 'T'), traits);
}

}  // namespace Util
}  // namespace Por
