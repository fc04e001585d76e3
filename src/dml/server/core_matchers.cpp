#include "dml/server/core_matchers.h"

#include "dml/object_key.h"
#include "por/unit_value.h"
#include "por/util/patterns.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
#include "por/value_type.h"
#include "por/value_type_index.h"

namespace Dml {
namespace Detail {
namespace {

const Por::NameRef kType("Type");

// The first identification of the record for which `test` holds.
template <class Test>
bool AnyIdentification(const std::shared_ptr<CoreRecord>& record, Test&& test) {
  if (!record || !record->config) return false;
  for (const std::shared_ptr<ObjectIdentification>& identification : record->config->identifications) {
    if (identification && test(*identification)) return true;
  }
  return false;
}

bool UnitMatches(const Por::View::Unit& unit, const Por::View::Unit* pattern) {
  return pattern != nullptr && Por::Util::MatchesPattern(unit, *pattern);
}

}  // namespace

bool CoreByIDMatcher::Matches(const std::shared_ptr<CoreRecord>& record) const {
  return record && record->id == id_;
}

bool CoreByClassIDMatcher::Matches(const std::shared_ptr<CoreRecord>& record) const {
  return AnyIdentification(record, [&](const ObjectIdentification& id) { return id.class_id == class_id_; });
}

bool CoreByPatternMatcher::Matches(const std::shared_ptr<CoreRecord>& record) const {
  return AnyIdentification(record,
                           [&](const ObjectIdentification& id) { return MatchesSpec(id.view.pattern.get()); });
}

bool CoreByPatternMatcher::MatchesSpec(const Por::View::Unit* pattern) const {
  return unit_ != nullptr && UnitMatches(*unit_, pattern);
}

bool CoreBySpecMatcher::Matches(const std::shared_ptr<CoreRecord>& record) const {
  if (!unit_) return false;
  return AnyIdentification(record,
                           [&](const ObjectIdentification& id) { return MatchesSpec(id.view.pattern.get()); });
}

bool CoreBySpecMatcher::MatchesSpec(const Por::View::Unit* pattern) const {
  return unit_ && UnitMatches(*unit_, pattern);
}

}  // namespace Detail

std::shared_ptr<CoreMatcher> MakeMatcherById(uint32_t core_id) {
  return std::make_shared<Detail::CoreByIDMatcher>(core_id);
}

std::shared_ptr<CoreMatcher> MakeMatcherByType(const Por::View::Unit& unit) {
  const Por::View::Unit* type = Por::Util::FindUniqueTraitValue(unit, Detail::kType);
  if (type == nullptr) {
    // Stateless, so one for the process (never destroyed: writes during exit still find it).
    static const auto* rejector = new std::shared_ptr<CoreMatcher>(std::make_shared<Detail::Rejector>());
    return *rejector;
  }
  if (Por::Util::IsComposite(*type)) return std::make_shared<Detail::CoreByPatternMatcher>(type);
  return std::make_shared<Detail::CoreByClassIDMatcher>(
      Por::Util::GetValueTypeIndex(*type) == Por::Type::kString ? Por::Util::GetUnitValue<Common::WString>(*type)
                                                                  : Common::WString());
}

std::shared_ptr<CoreMatcher> MakeMatcherForObject(const std::shared_ptr<const Por::View::Unit>& unit) {
  if (!unit) return std::make_shared<Detail::Rejector>();
  if (HasKeyTrait(*unit)) return MakeMatcherByType(*unit);
  return std::make_shared<Detail::CoreBySpecMatcher>(unit);
}

}  // namespace Dml
