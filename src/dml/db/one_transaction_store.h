// Dml::OneTransactionStore: the base of the base object stores, which serve one transaction at a
// time. BeginTransaction waits at the store's exclusive gate (first come, first served), asks the
// derived store for its transaction and hands it out wrapped, so that the gate stays closed until
// the transaction's Commit has completed or the transaction is destroyed. Rollback keeps the gate.
#ifndef VELRUN_DML_DB_ONE_TRANSACTION_STORE_H_
#define VELRUN_DML_DB_ONE_TRANSACTION_STORE_H_

#include <memory>

#include "async/gateway.h"
#include "dml/stores/object_store.h"

namespace Dml {

class OneTransactionStore : public ObjectStore {
 public:
  OneTransactionStore();
  // The gate's state is shared with its flags and queued requests: transactions may outlive the store.
  ~OneTransactionStore() override;

  // On failure `out` is left as it was, and the gate stays held until the returned job is released.
  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) final;

 protected:
  // Puts a new transaction of the derived store into `out`, then completes `handler`; runs while
  // the gate is held.
  virtual std::shared_ptr<Async::Job> CreateTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                        Async::ActionHandler& handler) = 0;

 private:
  class StartTransactionJob;

  Async::Gateway gateway_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_ONE_TRANSACTION_STORE_H_
