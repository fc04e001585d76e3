// Dml::MemoryObjectStore: the store of "in-memory://" descriptors. Objects live, as private shared
// copies, in a table by object id for the life of the store, and are read in id order; one
// transaction at a time. An index in "DmlTimeStamp" order serves the pages of reads sorted by that
// stamp alone (deletes by pattern read so) without testing and sorting every object per page; a
// value index finds the objects a pattern looks up by a key or a plain value (KeyValueIndex) without
// testing the others.
// Writes go straight into the map and are logged for undo: Rollback, or destroying a transaction
// that was not committed, puts the map back exactly as the transaction found it.
#ifndef VELRUN_DML_DB_MEMORY_OBJECT_STORE_H_
#define VELRUN_DML_DB_MEMORY_OBJECT_STORE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/guid.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/db/key_value_index.h"
#include "dml/db/object_table.h"
#include "dml/db/one_transaction_store.h"
#include "dml/db/time_stamp_index.h"
#include "dml/stores/object_store_type.h"
#include "por/unit_factory.h"

namespace Dml {

class MemoryObjectStore final : public OneTransactionStore {
 public:
  // `factory` makes the stored copies, `patterns` the patterns of reads; both must outlive the store.
  MemoryObjectStore(Por::Construction::UnitFactory& factory, const PatternFactory& patterns);
  ~MemoryObjectStore() override;

 protected:
  std::shared_ptr<Async::Job> CreateTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                Async::ActionHandler& handler) override;

 private:
  class Transaction;

  Por::Construction::UnitFactory& factory_;
  const PatternFactory& patterns_;
  // With the in-memory factory each created object is made in one block (Por::CopyToMemoryCompact),
  // and an update that changes properties alone makes a version sharing the others with the old one
  // (Por::Util::ApplyDiffShared): versions are never changed once stored.
  const bool compact_;
  // The version to store for a create, and for an update of `old` by `patch`.
  ObjectPtr CopyForStore(const Por::View::Unit& object) const;
  ObjectPtr Patched(const ObjectPtr& old, const Por::View::Unit& patch) const;
  // Stores `object` under `id` (an empty one removes the entry) in the table and the stamp index;
  // returns what was there.
  ObjectPtr Put(const Common::Guid& id, ObjectPtr object);
  // Stores a new object under an id the table does not hold.
  void AddNew(const Common::Guid& id, const ObjectPtr& object);
  // Whether reads in stamp order may walk the index (rebuilt first when it was lost).
  bool UseStampIndex();
  // The ids of the only objects that may match `pattern`, when the value index knows them.
  bool FindCandidates(const ObjectPattern& pattern, std::vector<Common::Guid>& ids, size_t most = SIZE_MAX);
  bool FindAlternativeCandidates(const ObjectPattern& pattern, std::vector<Common::Guid>& ids, size_t most);

  // No lock: the gate admits one transaction at a time. Every change of the table goes through
  // Put (or, for a new entry, AddNew), which keep the indexes in step.
  ObjectTable objects_;
  TimeStampIndex stamps_;
  KeyValueIndex keys_;
};

// The type of "in-memory://" descriptors: every store it creates is new and empty; the prefix is
// not used.
class InMemoryObjectStoreType final : public ObjectStoreType {
 public:
  std::unique_ptr<ObjectStore> CreateStore(Por::Construction::UnitFactory& unit_factory,
                                           const PatternFactory& pattern_factory,
                                           const std::string& prefix) const override;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_MEMORY_OBJECT_STORE_H_
