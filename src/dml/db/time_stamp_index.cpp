#include "dml/db/time_stamp_index.h"

#include "dml/object_key.h"
#include "por/unit_value.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

const Common::WString kStampPath = u".DmlTimeStamp";

}  // namespace

// The stamp as a sort by its path finds it.
TimeStampIndex::Kind TimeStampIndex::Read(const Por::View::Unit& object, int64_t& stamp) {
  // The path's one step, taken directly: a composite's property of that name, nothing in any other unit.
  if (Por::Util::GetValueTypeIndex(object) != Por::Type::kComposite) return Kind::kNone;
  const Por::View::Property* property = Por::Util::FindProperty(object, kTimeStampProperty);
  if (property == nullptr) return Kind::kNone;
  const Por::View::Unit* unit = &property->GetUnit();
  if (Por::Util::GetValueTypeIndex(*unit) != Por::Type::kSQWord || Por::Util::HasTraits(*unit)) return Kind::kOdd;
  stamp = Por::Util::GetUnitValue<int64_t>(*unit);
  return Kind::kStamp;
}

void TimeStampIndex::Add(const Common::Guid& id, const Por::View::Unit& object) noexcept { Change(id, object, true); }

void TimeStampIndex::Remove(const Common::Guid& id, const Por::View::Unit& object) noexcept {
  Change(id, object, false);
}

void TimeStampIndex::Replace(const Common::Guid& id, const Por::View::Unit& before,
                             const Por::View::Unit& after) noexcept {
  if (lost_) return;
  try {
    int64_t was = 0;
    int64_t is = 0;
    if (Read(before, was) == Kind::kStamp && Read(after, is) == Kind::kStamp) {
      // The entry's node moves to its new place: no allocation.
      auto node = stamped_.extract({was, id});
      if (node.empty()) {
        stamped_.emplace(is, id);
      } else {
        node.value().first = is;
        stamped_.insert(std::move(node));
      }
      return;
    }
  } catch (...) {
    Clear();
    lost_ = true;
    return;
  }
  Change(id, before, false);
  Change(id, after, true);
}

void TimeStampIndex::Change(const Common::Guid& id, const Por::View::Unit& object, bool add) noexcept {
  if (lost_) return;
  try {
    int64_t stamp = 0;
    switch (Read(object, stamp)) {
      case Kind::kNone:
        if (add) {
          unstamped_.insert(id);
        } else {
          unstamped_.erase(id);
        }
        break;
      case Kind::kStamp:
        if (add) {
          stamped_.emplace(stamp, id);
        } else {
          stamped_.erase({stamp, id});
        }
        break;
      case Kind::kOdd:
        odd_ = add ? odd_ + 1 : odd_ - 1;
        break;
    }
  } catch (...) {
    Clear();
    lost_ = true;
  }
}

bool TimeStampIndex::FindLowerBound(const Por::View::Unit& pattern, int64_t& stamp) {
  if (Por::Util::GetValueTypeIndex(pattern) != Por::Type::kComposite) return false;
  const Por::View::Unit* unit = Por::Util::FindUnitAlongPath(kStampPath, pattern);
  if (unit == nullptr || !Por::Util::HasSingleTrait(*unit)) return false;
  const Por::View::Unit* value = Por::Util::FindUniqueTraitValue(*unit, "Greater");
  if (value == nullptr || Por::Util::GetValueTypeIndex(*value) != Por::Type::kSQWord) return false;
  stamp = Por::Util::GetUnitValue<int64_t>(*value);
  return true;
}

void TimeStampIndex::Clear() noexcept {
  unstamped_.clear();
  stamped_.clear();
  odd_ = 0;
  lost_ = false;
}

}  // namespace Dml
