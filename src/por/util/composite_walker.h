// Composite walks: a unit's composite tree as EnterUnit / OnPropertyName / LeaveUnit events
// (arrays are not entered), a filtering decorator, and a bridge to unit walkers.
#ifndef VELRUN_POR_UTIL_COMPOSITE_WALKER_H_
#define VELRUN_POR_UTIL_COMPOSITE_WALKER_H_

#include <cstdint>

#include "por/util/filtering_walker.h"
#include "por/util/unit_walker.h"

namespace Por {
namespace Util {

class CompositeWalker : public Common::NonCopyable {
 public:
  virtual void EnterUnit(const View::Unit& unit) = 0;
  virtual void OnPropertyName(const NameRef& name) = 0;
  virtual void LeaveUnit() = 0;
};

// EnterUnit(unit); for each property: OnPropertyName, EnterUnit, (nested composite properties),
// LeaveUnit; LeaveUnit. A root that is not a composite throws 0xFA000A after its EnterUnit.
void DriveComposite(const View::Unit& unit, CompositeWalker& walker);

// Passes on only the units the filter accepts; a rejected unit disappears with its property name
// and its whole subtree (the root is filtered too).
class FilteringCompositeWalker final : public CompositeWalker {
 public:
  FilteringCompositeWalker(UnitFilter& filter, CompositeWalker& target) : filter_(filter), target_(target) {}
  void EnterUnit(const View::Unit& unit) override;
  void OnPropertyName(const NameRef& name) override;
  void LeaveUnit() override;

 private:
  UnitFilter& filter_;
  CompositeWalker& target_;
  const NameRef* pending_name_ = nullptr;
  uint32_t skip_depth_ = 0;
};

// EnterUnit becomes BeginUnit plus the unit's own value (without members) and its traits in full;
// OnPropertyName becomes OnProperty, LeaveUnit EndUnit.
class CompositeWalker2UnitWalker final : public CompositeWalker {
 public:
  explicit CompositeWalker2UnitWalker(UnitWalker& target) : target_(target) {}
  void EnterUnit(const View::Unit& unit) override;
  void OnPropertyName(const NameRef& name) override { target_.OnProperty(name); }
  void LeaveUnit() override { target_.EndUnit(); }

 private:
  UnitWalker& target_;
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_COMPOSITE_WALKER_H_
