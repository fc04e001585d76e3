// Combining and notifying modification results.
#ifndef VELRUN_DML_STORES_MODIFICATION_RESULTS_H_
#define VELRUN_DML_STORES_MODIFICATION_RESULTS_H_

#include "dml/stores/object_store.h"

namespace Dml {

// Forwards each call to the first result, then to the second.
class DualStoreModificationResult : public StoreModificationResult {
 public:
  DualStoreModificationResult(ModificationResultPtr first, ModificationResultPtr second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void SetBefore(const ObjectPtr& before) override;
  void SetAfter(const ObjectPtr& after) override;

 private:
  const ModificationResultPtr first_;
  const ModificationResultPtr second_;
};

// The other one when either is empty (itself, not a wrapper), else a dual result, first called first.
ModificationResultPtr CombineModificationResults(const ModificationResultPtr& first,
                                                 const ModificationResultPtr& second);

// SetBefore(before), then SetAfter(after), when `result` is not empty.
void NotifyModification(const ModificationResultPtr& result, const ObjectPtr& before, const ObjectPtr& after);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_MODIFICATION_RESULTS_H_
