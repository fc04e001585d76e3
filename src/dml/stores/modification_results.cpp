#include "dml/stores/modification_results.h"

namespace Dml {

void DualStoreModificationResult::SetBefore(const ObjectPtr& before) {
  first_->SetBefore(before);
  second_->SetBefore(before);
}

void DualStoreModificationResult::SetAfter(const ObjectPtr& after) {
  first_->SetAfter(after);
  second_->SetAfter(after);
}

ModificationResultPtr CombineModificationResults(const ModificationResultPtr& first,
                                                 const ModificationResultPtr& second) {
  if (first == nullptr) return second;
  if (second == nullptr) return first;
  return std::make_shared<DualStoreModificationResult>(first, second);
}

void NotifyModification(const ModificationResultPtr& result, const ObjectPtr& before, const ObjectPtr& after) {
  if (result == nullptr) return;
  result->SetBefore(before);
  result->SetAfter(after);
}

}  // namespace Dml
