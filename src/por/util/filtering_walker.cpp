#include "por/util/filtering_walker.h"

#include "por/util/traits.h"

namespace Por {
namespace Util {

// The delegate base is aimed at dual_ before dual_ is built; it forwards nothing until then.
FilteringWalker::FilteringWalker(UnitWalker& target, WalkingFilterFactory& factory)
    : UnitWalkerDelegate(dual_),
      target_(target),
      target_switch_(target),
      filter_(factory.Create(*this)),
      filter_switch_(*filter_),
      dual_(filter_switch_, target_switch_) {}

void FilteringWalker::BeginUnit() {
  if (hidden_depth_ != 0) ++hidden_depth_;
  UnitWalkerDelegate::BeginUnit();
}

void FilteringWalker::EndUnit() {
  if (hidden_depth_ != 0 && --hidden_depth_ == 0) {
    target_switch_.SetTarget(target_);
    filter_switch_.SetTarget(*filter_);
  }
  UnitWalkerDelegate::EndUnit();
}

void FilteringWalker::Activate() {
  hidden_depth_ = 1;
  OnNil();
  target_switch_.SetTarget(null_);
  filter_switch_.SetTarget(null_);
}

bool FilterUnitByTraitName::Accept(const View::Unit& unit) { return !HasTrait(unit, name_); }

}  // namespace Util
}  // namespace Por
