// Dml::MemoryObjectStore: the store of "in-memory://" descriptors. Objects live, as private shared
// copies, in a map ordered by object id for the life of the store; one transaction at a time.
// Writes go straight into the map and are logged for undo: Rollback, or destroying a transaction
// that was not committed, puts the map back exactly as the transaction found it.
#ifndef VELRUN_DML_DB_MEMORY_OBJECT_STORE_H_
#define VELRUN_DML_DB_MEMORY_OBJECT_STORE_H_

#include <map>
#include <memory>

#include "common/guid.h"
#include "dml/db/one_transaction_store.h"
#include "por/unit_factory.h"

namespace Dml {

class MemoryObjectStore final : public OneTransactionStore {
 public:
  // `factory` makes the stored copies and must outlive the store.
  explicit MemoryObjectStore(Por::Construction::UnitFactory& factory);
  ~MemoryObjectStore() override;

 protected:
  std::shared_ptr<Async::Job> CreateTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                Async::ActionHandler& handler) override;

 private:
  class Transaction;

  Por::Construction::UnitFactory& factory_;
  // By the GUID order of object ids. No lock: the gate admits one transaction at a time.
  std::map<Common::Guid, ObjectPtr> objects_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_MEMORY_OBJECT_STORE_H_
