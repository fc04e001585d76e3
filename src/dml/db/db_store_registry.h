// Dml::DbStoreRegistry: what a version-2 object store keeps from one transaction to the next, its
// predicate dictionary and its id registry, kept in step with what the file holds.
//
// A transaction changes the registry as it writes (new subject and predicate ids, indexed and
// ordered marks, forgotten subjects). Those changes stand only once its COMMIT has reached the
// file: a transaction that rolls back, fails to commit or is abandoned takes them back. Where
// stores of one file share its transaction, a Commit may only be counted while another store
// still works inside it; its changes then wait, with the shared transaction's outcome, until a
// later transaction of the store settles them. A registry that cannot be trusted any more is
// dropped and loaded afresh from the file by the next transaction.
//
// Used under the store's gate only: one transaction at a time, no lock.
#ifndef VELRUN_DML_DB_DB_STORE_REGISTRY_H_
#define VELRUN_DML_DB_DB_STORE_REGISTRY_H_

#include <memory>
#include <vector>

#include "data/database.h"
#include "dml/db/key_value_index.h"
#include "dml/db/registry_editor.h"
#include "dml/db/shared_connection.h"
#include "dml/db/tuple_store.h"
#include "por/flat/predicate_dictionary.h"

namespace Dml {

class DbStoreRegistry : public Common::NonCopyable {
 public:
  Por::Flat::PredicateDictionary& Dictionary() { return dictionary_; }
  // Null until a load has completed.
  IndexedPredicateRegistry* Registry() { return registry_.get(); }

  // Settles what waits, then, when there is no registry, creates one through `tuple_store` and
  // loads it from `connection`; it is installed only once complete. A failed load throws, and the
  // next transaction tries again. Hands the registry to the tuple store.
  void Prepare(TupleStore& tuple_store, Data::Connection& connection);

  // Applies the outcomes of shared transactions that have ended to the changes waiting on them.
  void Settle();

  // The changes of a transaction whose Commit completed with success: they stand when `outcome`
  // is null (the Commit was the file's COMMIT) or committed, and wait while it is open. `wrote`:
  // the transaction wrote objects, so taking it back clears the element index, which holds them
  // (and, while the outcome is open, whatever later transactions of the store read from the file
  // and indexed).
  void Committed(std::vector<RegistryChange> changes, std::shared_ptr<SharedTransactionOutcome> outcome,
                 bool wrote = false);
  // Takes back the changes of a transaction that did not reach the file.
  void Undo(const std::vector<RegistryChange>& changes, bool wrote = false);

  KeyValueIndex& Elements() { return elements_; }
  // Forgets the registry; the next transaction loads it from the file.
  void Drop();

 private:
  struct Waiting {
    std::shared_ptr<SharedTransactionOutcome> outcome;
    std::vector<RegistryChange> changes;
    bool wrote;
  };

  Por::Flat::PredicateDictionary dictionary_;
  std::unique_ptr<IndexedPredicateRegistry> registry_;
  std::vector<Waiting> waiting_;  // oldest first
  KeyValueIndex elements_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_DB_STORE_REGISTRY_H_
