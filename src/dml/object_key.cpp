#include "dml/object_key.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "dml/dml_error.h"
#include "por/unit_value.h"
#include "por/util/binary_data.h"
#include "por/util/search.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "por/util/unit_compare.h"
#include "por/util/view_decorators.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/object_key.cpp");

// Stops at the first unit carrying "PrimaryKey"; the first such trait (in trait order) counts.
class ExtractKeyObject final : public Por::ItemProcessor<const Por::View::Unit>,
                               public Por::ItemProcessor<const Por::View::Trait> {
 public:
  bool Process(const Por::View::Unit& unit) override {
    unit.GetTraits().ForEachNamed(kPrimaryKeyTrait, *this);
    if (found == nullptr) return false;
    if (Por::Util::GetValueTypeIndex(*found) == Por::Type::kNil) found = &unit;
    return true;
  }
  bool Process(const Por::View::Trait& trait) override {
    found = &trait.GetValue();
    return true;
  }

  const Por::View::Unit* found = nullptr;
};

// The ids of the last few keys hashed on a thread, by their byte streams (short ones only). Plain
// storage: a thread ended without its thread-local destructors leaves nothing behind.
class RecentKeyIds {
 public:
  const Common::Guid* Find(const std::vector<uint8_t>& stream) const {
    for (const Entry& entry : entries_) {
      if (entry.size != 0 && entry.size == stream.size() && std::memcmp(entry.bytes, stream.data(), entry.size) == 0)
        return &entry.id;
    }
    return nullptr;
  }
  void Add(const std::vector<uint8_t>& stream, const Common::Guid& id) {
    if (stream.empty() || stream.size() > kLongestKept) return;
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    std::memcpy(entry.bytes, stream.data(), stream.size());
    entry.size = stream.size();
    entry.id = id;
  }

 private:
  static constexpr size_t kEntries = 4;
  static constexpr size_t kLongestKept = 256;
  struct Entry {
    uint8_t bytes[kLongestKept];
    size_t size = 0;  // 0: unused (no key streams empty)
    Common::Guid id;
  };
  Entry entries_[kEntries];
  size_t next_ = 0;
};
static_assert(std::is_trivially_destructible_v<RecentKeyIds>);

// Pairs the properties of two composites: equal when every pair is, "DmlTimeStamp" left out.
class EqualButStamp final : public Por::Util::CompositePropertyWalker {
 public:
  bool OnPair(const Por::View::Property& left, const Por::View::Property& right) override {
    equal = IsStamp(left) || Por::Util::UnitsEqual(left.GetUnit(), right.GetUnit());
    return !equal;
  }
  bool OnLeftOnly(const Por::View::Property& left) override { return !(equal = IsStamp(left)); }
  bool OnRightOnly(const Por::View::Property& right) override { return !(equal = IsStamp(right)); }
  bool equal = true;

 private:
  static bool IsStamp(const Por::View::Property& property) { return property.GetName() == kTimeStampProperty; }
};

}  // namespace

const Por::NameRef kPrimaryKeyTrait("PrimaryKey");
const Por::NameRef kForeignKeyTrait("ForeignKey");
const Por::NameRef kTimeStampProperty("DmlTimeStamp");

const Por::View::Unit* ExtractKey(const Por::View::Unit& object) {
  ExtractKeyObject extract;
  Por::Util::SearchUnit(object, static_cast<Por::ItemProcessor<const Por::View::Unit>&>(extract));
  return extract.found;
}

bool HasObjectKey(const Por::View::Unit& object) { return ExtractKey(object) != nullptr; }

const Por::View::Unit& GetObjectKey(const Por::View::Unit& object) {
  const Por::View::Unit* key = ExtractKey(object);
  if (key == nullptr) throw MakeError(VELRUN_TAG(1), ErrorCode::kNoObjectKey, Common::Msg::DmlNoObjectKey);
  return *key;
}

std::pair<Common::WString, const Por::View::Unit*> GetObjectKeyPath(const Por::View::Unit& object) {
  ExtractKeyObject extract;
  Common::WString path =
      Por::Util::FindPathByLevels(object, static_cast<Por::ItemProcessor<const Por::View::Unit>&>(extract));
  return {std::move(path), extract.found};
}

bool HasKeyTrait(const Por::View::Unit& unit) {
  return Por::Util::HasTrait(unit, kPrimaryKeyTrait) || Por::Util::HasTrait(unit, kForeignKeyTrait);
}

Common::Guid GetIdByKey(const Por::View::Unit& key) {
  if (Por::Util::GetValueTypeIndex(key) == Por::Type::kGuid && !HasKeyTrait(key)) {
    return Por::Util::GetUnitValue<Common::Guid>(key);
  }
  // The hash of the key's byte stream; one write asks for the id of its key at several layers.
  thread_local RecentKeyIds recent;
  std::vector<uint8_t> stream;
  stream.reserve(128);
  Por::Util::WriteBinaryData(Por::View::PropertyRemovingUnitDecorator(key, kTimeStampProperty), stream);
  if (const Common::Guid* known = recent.Find(stream)) return *known;
  Por::Util::MD5HashConsumer hash;
  hash.Consume(stream.data(), stream.size());
  const Common::Guid id = hash.Final();
  recent.Add(stream, id);
  return id;
}

Common::Guid GetObjectId(const Por::View::Unit& object) { return GetIdByKey(GetObjectKey(object)); }

bool EqualIgnoringTimestamp(const Por::View::Unit& a, const Por::View::Unit& b) {
  if (&a == &b) return true;
  const Por::View::CompositeValue* left = Por::Util::FindCompositeValue(a);
  const Por::View::CompositeValue* right = Por::Util::FindCompositeValue(b);
  if (left == nullptr || right == nullptr) {
    return Por::Util::UnitsEqual(Por::View::PropertyRemovingUnitDecorator(a, kTimeStampProperty),
                                 Por::View::PropertyRemovingUnitDecorator(b, kTimeStampProperty));
  }
  // Two composites: one walk over both property sets, passing over the stamp.
  if (!Por::Util::TraitsEqual(a, b)) return false;
  EqualButStamp walker;
  Por::Util::WalkCompositeProperties(*left, *right, walker);
  return walker.equal;
}

}  // namespace Dml
