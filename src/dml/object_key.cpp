#include "dml/object_key.h"

#include "dml/dml_error.h"
#include "por/unit_value.h"
#include "por/util/binary_data.h"
#include "por/util/search.h"
#include "por/util/traits.h"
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
  return Por::Util::GetUnitHash(Por::View::PropertyRemovingUnitDecorator(key, kTimeStampProperty));
}

Common::Guid GetObjectId(const Por::View::Unit& object) { return GetIdByKey(GetObjectKey(object)); }

bool EqualIgnoringTimestamp(const Por::View::Unit& a, const Por::View::Unit& b) {
  return Por::Util::UnitsEqual(Por::View::PropertyRemovingUnitDecorator(a, kTimeStampProperty),
                               Por::View::PropertyRemovingUnitDecorator(b, kTimeStampProperty));
}

}  // namespace Dml
