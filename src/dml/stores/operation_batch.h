// Dml::StoreOperationBatch: store operations run as one job in one transaction: begin, the
// operations one after another in the order they were added, commit. A failure of the begin, of an
// operation or of the commit ends the batch with that error after rolling the transaction back
// (operations after a failing one never start); a failing rollback is traced at level 4
// (0xFC0001 "Transaction rollback has failed", the rollback's error as its cause) and never
// replaces the batch's error.
#ifndef VELRUN_DML_STORES_OPERATION_BATCH_H_
#define VELRUN_DML_STORES_OPERATION_BATCH_H_

#include <memory>
#include <vector>

#include "dml/stores/store_operations.h"

namespace Dml {

class StoreOperationBatch {
 public:
  void Append(StoreOperationPtr operation) { operations_.push_back(std::move(operation)); }
  void Append(const std::vector<StoreOperationPtr>& operations) {
    operations_.insert(operations_.end(), operations.begin(), operations.end());
  }
  bool IsEmpty() const { return operations_.empty(); }
  size_t GetSize() const { return operations_.size(); }

  // Starts the batch on `store` and empties it (it can be filled and run again). The job keeps
  // itself and its operations alive until the handler has been called.
  std::shared_ptr<Async::Job> Run(ObjectStore& store, Async::ActionHandler& handler);

 private:
  std::vector<StoreOperationPtr> operations_;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_OPERATION_BATCH_H_
