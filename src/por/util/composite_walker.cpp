#include "por/util/composite_walker.h"

#include "por/util/value_access.h"

namespace Por {
namespace Util {
namespace {

void DriveProperties(const View::CompositeValue& composite, CompositeWalker& walker) {
  auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
    walker.OnPropertyName(property.GetName());
    const View::Unit& unit = property.GetUnit();
    walker.EnterUnit(unit);
    WithComposite(unit, [&](const View::CompositeValue& nested) { DriveProperties(nested, walker); });
    walker.LeaveUnit();
    return false;
  });
  composite.ForEach(each);
}

}  // namespace

void DriveComposite(const View::Unit& unit, CompositeWalker& walker) {
  walker.EnterUnit(unit);
  WithRequiredComposite(unit, [&](const View::CompositeValue& value) { DriveProperties(value, walker); });
  walker.LeaveUnit();
}

void FilteringCompositeWalker::OnPropertyName(const NameRef& name) {
  if (skip_depth_ == 0) pending_name_ = &name;
}

void FilteringCompositeWalker::EnterUnit(const View::Unit& unit) {
  if (skip_depth_ != 0) {
    ++skip_depth_;
    return;
  }
  const NameRef* name = pending_name_;
  pending_name_ = nullptr;
  if (!filter_.Accept(unit)) {
    skip_depth_ = 1;
    return;
  }
  if (name != nullptr) target_.OnPropertyName(*name);
  target_.EnterUnit(unit);
}

void FilteringCompositeWalker::LeaveUnit() {
  if (skip_depth_ != 0) {
    --skip_depth_;
    return;
  }
  target_.LeaveUnit();
}

void CompositeWalker2UnitWalker::EnterUnit(const View::Unit& unit) {
  target_.BeginUnit();
  WalkValueFirstGuide inner;
  WalkNotRecursiveWithTraitsGuide guide(inner);
  WalkContent(unit, guide, target_);
}

}  // namespace Util
}  // namespace Por
