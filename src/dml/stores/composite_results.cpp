#include "dml/stores/composite_results.h"

#include "async/job_blocks.h"
#include "dml/stores/modification_results.h"
#include "por/util/apply_diff.h"
#include "por/util/patterns.h"
#include "por/util/traits.h"
#include "por/value_type_index.h"

namespace Dml {

void LastModificationResult::Deliver() {
  if (target_ == nullptr) return;
  NotifyModification(target_, before_, after_);
}

std::unique_ptr<Async::Action> MakeDeliveryAction(std::shared_ptr<LastModificationResult> result) {
  return Async::MakeSilentSynchronousAction([result = std::move(result)] { result->Deliver(); });
}

bool WasCreated(const ObjectPtr&, const ObjectPtr& after) { return after != nullptr; }
bool WasUpdated(const ObjectPtr& before, const ObjectPtr& after) { return before != nullptr && after != nullptr; }
bool WasDeleted(const ObjectPtr& before, const ObjectPtr& after) { return before != nullptr && after == nullptr; }

bool MatchesAnyPattern(const ObjectPtr& object, const PatternList& patterns) {
  for (const ObjectPtr& pattern : patterns) {
    if (pattern == nullptr) continue;
    if (object == nullptr) {
      if (Por::Util::GetValueTypeIndex(*pattern) == Por::Type::kNil && !Por::Util::HasTraits(*pattern)) return true;
    } else if (Por::Util::MatchesPattern(*object, *pattern)) {
      return true;
    }
  }
  return false;
}

void PatternsAwareModificationResult::SetBefore(const ObjectPtr& before) { inner_->SetBefore(before); }

void PatternsAwareModificationResult::SetAfter(const ObjectPtr& after) {
  if (after != nullptr && MatchesAnyPattern(after, patterns_)) {
    *matched_ = after;
    inner_->SetAfter(nullptr);
  } else {
    inner_->SetAfter(after);
  }
}

void UnitToMoveObserver::SetBefore(const ObjectPtr& before) {
  before_ = before;
  inner_->SetBefore(before);
}

void UnitToMoveObserver::SetAfter(const ObjectPtr& after) {
  if (before_ == nullptr || after != nullptr) {
    inner_->SetAfter(after);
    return;
  }
  // Throws before the slot changes when the diff does not apply.
  std::shared_ptr<Por::Construction::Unit> moved = Por::Util::ApplyDiff(*before_, diff_, factory_);
  *unit_to_move_ = moved;
  inner_->SetAfter(moved);
}

}  // namespace Dml
