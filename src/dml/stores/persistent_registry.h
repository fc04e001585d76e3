// Dml::PersistentObjectRegistry: the index of the values that the objects of a composite store's
// component carry (a Por::Match::Registry), kept as one record inside the component itself so that
// it survives restarts, and asked whether a read can find anything there.
//
// The record is the index's saved form plus "RegistryID", the store's name as a String carrying a
// Nil "PrimaryKey", which is the record's key. The index only grows: deleting objects leaves their
// values registered.
//
// The index is used only while it is known to equal the record the component holds. It is not
// after a failed load, after a failed registration, or when a transaction that changed it ends
// without committing (rolled back, destroyed, or its commit failed); until the next transaction
// has loaded it afresh from the record, nothing is ruled out.
//
// Not synchronized: the component must admit one transaction at a time, and the registry is used
// only from inside that transaction.
#ifndef VELRUN_DML_STORES_PERSISTENT_REGISTRY_H_
#define VELRUN_DML_STORES_PERSISTENT_REGISTRY_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "dml/stores/object_store.h"
#include "por/match/registry.h"
#include "por/unit_factory.h"

namespace Dml {

// Makes a new, empty index; an empty function stands for a store without index.
using RegistryMaker = std::function<std::shared_ptr<Por::Match::Registry>()>;

class PersistentObjectRegistry : public Common::NonCopyable {
 public:
  // The name is widened byte by byte; the factory is borrowed and must outlive the registry.
  PersistentObjectRegistry(const std::string& store_name, RegistryMaker maker, Por::Construction::UnitFactory& factory);

  // The transaction handed to Load, Prepare and Register is the component's own. `changed` is set
  // when the call changes the index or writes the record: the transaction must then report its end
  // through EndTransaction. It must outlive the call's job.

  // Makes the index afresh and fills it from the record, or creates the record (from the empty
  // index) when the component holds none. The index is known after success.
  std::shared_ptr<Async::Job> Load(ObjectStoreTransaction& transaction, bool& changed, Async::ActionHandler& handler);
  // Load when the index is not known, else nothing.
  std::shared_ptr<Async::Job> Prepare(ObjectStoreTransaction& transaction, bool& changed,
                                      Async::ActionHandler& handler);
  // Adds the values of `object` (borrowed until the job has completed) to the index after Prepare;
  // when the index changed, updates the record in the same transaction.
  std::shared_ptr<Async::Job> Register(const Por::View::Unit& object, ObjectStoreTransaction& transaction,
                                       bool& changed, Async::ActionHandler& handler);
  // A transaction that changed the index ends: unless it committed, the index is no longer known.
  void EndTransaction(bool committed);

  // False only when the index is known and no object it recorded can match the pattern. A pattern
  // the index cannot judge (a range on a discretely indexed property) is let through.
  bool MayMatch(const Por::View::Unit& pattern) const;

  bool HasIndex() const { return static_cast<bool>(maker_); }
  bool IsKnown() const { return known_.load(std::memory_order_acquire); }
  // The record's key: the store's name carrying a Nil "PrimaryKey".
  const Por::View::Unit& GetKey() const { return *key_; }
  // Whether `key` names the record (the object id of its key).
  bool IsRecordKey(const Por::View::Unit& key) const;
  const Common::Guid& GetRecordId() const { return record_id_; }
  // The record as the component last reported it; empty before a load.
  const ObjectPtr& GetStoredRecord() const { return stored_record_; }

 private:
  class ObjectUpdateObserver;

  // The index's saved form (an empty composite without index) with "RegistryID".
  std::unique_ptr<Por::Construction::Unit> MakeRecord(const Por::Match::Registry* index) const;
  // The packed diff from the stored record to the record of the index after adding `object`, which
  // goes to `record`; empty when the index did not change.
  std::shared_ptr<Por::Construction::Unit> MakeRecordPatch(const Por::View::Unit& object, ObjectPtr& record);
  void SetKnown(bool known) { known_.store(known, std::memory_order_release); }
  // Register once the index is known.
  std::shared_ptr<Async::Job> RegisterInKnown(const Por::View::Unit& object, ObjectStoreTransaction& transaction,
                                              bool& changed, Async::ActionHandler& handler);

  const RegistryMaker maker_;
  Por::Construction::UnitFactory& factory_;
  const ObjectPtr key_;
  const Common::Guid record_id_;
  std::shared_ptr<Por::Match::Registry> index_;
  ObjectPtr stored_record_;
  std::atomic<bool> known_{false};
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_PERSISTENT_REGISTRY_H_
