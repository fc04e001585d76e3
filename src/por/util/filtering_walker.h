// Walkers that hide whole units chosen by a filter, and unit filters.
#ifndef VELRUN_POR_UTIL_FILTERING_WALKER_H_
#define VELRUN_POR_UTIL_FILTERING_WALKER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "por/util/unit_walker.h"

namespace Por {
namespace Util {

class FilterActivator : public Common::NonCopyable {
 public:
  // Hides the unit being walked, from its value to its end.
  virtual void Activate() = 0;
};

class WalkingFilterFactory : public Common::NonCopyable {
 public:
  // A new filter walker that watches the events and calls `activator.Activate()` to hide a unit.
  virtual std::unique_ptr<UnitWalker> Create(FilterActivator& activator) = 0;
};

// Base of concrete filters: ignores every event; derived filters react to the ones they need.
class BaseValueFilter : public NullUnitWalker {
 public:
  explicit BaseValueFilter(FilterActivator& activator) : activator_(activator) {}

 protected:
  FilterActivator& activator() { return activator_; }

 private:
  FilterActivator& activator_;
};

// Forwards every event to the filter, then to the target. A hidden unit reaches the target as
// BeginUnit, OnNil, EndUnit (the property or trait name before it still arrives); nothing of its
// value, members or traits does.
class FilteringWalker final : public UnitWalkerDelegate, public FilterActivator {
 public:
  FilteringWalker(UnitWalker& target, WalkingFilterFactory& factory);

  void BeginUnit() override;
  void EndUnit() override;
  void Activate() override;

 private:
  uint32_t hidden_depth_ = 0;
  NullUnitWalker null_;
  UnitWalker& target_;
  SwitchingUnitWalker target_switch_;
  std::unique_ptr<UnitWalker> filter_;
  SwitchingUnitWalker filter_switch_;
  DualUnitWalker dual_;
};

class UnitFilter : public Common::NonCopyable {
 public:
  // True when the unit passes.
  virtual bool Accept(const View::Unit& unit) = 0;
};

// Passes exactly the units that carry no trait of the name.
class FilterUnitByTraitName final : public UnitFilter {
 public:
  explicit FilterUnitByTraitName(const std::string& name) : name_(name) {}
  bool Accept(const View::Unit& unit) override;

 private:
  NameRef name_;
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_FILTERING_WALKER_H_
