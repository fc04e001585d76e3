// Dml::DbStoreTransaction: the transaction of a version-2 object store, over one SQL transaction on
// its own connection, which the store has begun. A create hands the object's tuples to the tuple
// store's recorder, an update writes the tuple difference between the stored and the patched
// object (nothing when only "DmlTimeStamp" changed), a delete removes the subject's rows, and reads
// rebuild objects from tuples. Operations run their steps in turn; the tuple store completes its
// statements inside the calls.
//
// The registry changes the transaction makes stand only with its commit: Rollback, a failed
// Commit and destruction without Commit or Rollback take them back (DbStoreRegistry). After a
// failed operation the transaction may still commit what it wrote; the registry is then loaded
// afresh from the file by the next transaction. After Commit or Rollback the transaction accepts
// nothing: a later Rollback succeeds without touching anything, other calls fail with 0xFC0001.
// A transaction that writes many objects widens the connection's page cache until it ends (or,
// inside a Dml::LongWriteScope, until a transaction of the store ends outside one).
#ifndef VELRUN_DML_DB_DB_STORE_TRANSACTION_H_
#define VELRUN_DML_DB_DB_STORE_TRANSACTION_H_

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "async/future.h"
#include "data/database.h"
#include "dml/client/options/key_lookups.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/db/db_store_registry.h"
#include "dml/db/shared_connection.h"
#include "dml/db/tuple_store.h"
#include "dml/db/write_cache_boost.h"
#include "dml/stores/iterable_transaction.h"
#include "dml/stores/run_in_turn.h"

namespace Dml {

class DbStoreTransaction final : public IterableObjectStoreTransaction {
 public:
  // `shared`, when not null, is the file's shared connection whose transaction this one joins.
  // `patterns` tests objects against patterns that select every object or every composite.
  // `kept_cache` is the store's widened page cache that outlived a transaction (WriteCacheBoost).
  DbStoreTransaction(std::shared_ptr<Data::Connection> connection, std::unique_ptr<TupleStore> tuple_store,
                     std::shared_ptr<DbStoreRegistry> registry, Por::Construction::UnitFactory& factory,
                     const PatternFactory& patterns, SharedTransactionConnection* shared,
                     std::shared_ptr<KeptWriteCache> kept_cache = nullptr);
  // Rolls back, and waits for it, when neither Commit nor Rollback was called.
  ~DbStoreTransaction() override;

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override;
  // An update that gives the object another id moves its rows there, unless an object holds it
  // (0xFC0020).
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& key, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& key, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override;
  // A pattern that selects every object (or every composite) counts the stored subjects.
  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override;
  // Objects come in id order, or by the request's sort keys with ties in id order; objects that
  // lack a sort key sort as the unit model orders them. The query selects; the order and the page
  // are made here. A pattern that selects every object reads each stored subject.
  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override;
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override;

  // Called by the store once the SQL transaction has begun: settles and, if needed, loads the
  // registry and hands it to the tuple store. Throws what the load throws.
  void PrepareRegistry();
  // The tuple store, until Commit (for tests).
  TupleStore* GetTupleStore() const { return tuple_store_.get(); }

 private:
  class Ending;

  // Runs the operation's steps in turn; a failure is remembered for Commit.
  std::shared_ptr<Async::Job> Run(std::vector<StoreCall> steps, Async::ActionHandler& handler) const;
  // The first object the subject's tuples rebuild, or none, into `target`.
  StoreCall ReadById(const Common::Guid& id, Async::Future<ObjectPtr> target) const;
  // The stored image of an object the last small read delivered, taken out of the recent ones;
  // null when it is not among them.
  ObjectPtr TakeRecent(const Common::Guid& id);
  void ForgetRecent();
  std::shared_ptr<Async::Job> Refuse(Async::ActionHandler& handler) const;
  // Takes what the tuple store changed in the registry and lets the tuple store go.
  std::vector<RegistryChange> ReleaseTupleStore();
  // Keeps the store's element index in step with a write: `before` leaves it, `after` enters it
  // (either may be null).
  void NoteElements(const Common::Guid& before_id, const ObjectPtr& before, const Common::Guid& after_id,
                    const ObjectPtr& after);
  // The ids of the candidates of a read the query cannot decide, from the element index (a path
  // not indexed yet is filled first from the rows of its predicate), sorted, the left-out ones
  // left out, and those the index shows lacking a value of `narrowing` left out too. More than
  // `most` candidates, or a path the index has no room for, set `selects` instead.
  StoreCall FindByElements(std::vector<KeyLookup> lookups, std::vector<KeyLookup> narrowing, size_t most,
                           const ReportSpecification::KeySet& left_out, std::vector<Common::Guid>& subjects,
                           bool& selects) const;
  // The ids of the candidates of a read whose "Or" is covered by look-ups (FindAlternativeLookups):
  // the union of a value's holders in the element index (filled as above) and of every subject
  // with a row at or below a holder look-up's path, sorted, the left-out ones left out. More than
  // `most`, or a path the index has no room for, set `selects` instead.
  StoreCall FindByAlternatives(std::vector<KeyLookup> lookups, size_t most, const ReportSpecification::KeySet& left_out,
                               std::vector<Common::Guid>& subjects, bool& selects) const;

  std::shared_ptr<Data::Connection> connection_;
  std::unique_ptr<TupleStore> tuple_store_;
  const std::shared_ptr<DbStoreRegistry> registry_;
  Por::Construction::UnitFactory& factory_;
  const PatternFactory& patterns_;
  SharedTransactionConnection* const shared_;
  WriteCacheBoost cache_boost_;
  // The objects the last read of at most kRecentObjects delivered, by id: a delete or update of
  // one of them (a delete by pattern reads each page before it deletes it) takes its stored image
  // from here instead of rebuilding it again. Every write takes out the id it writes.
  static constexpr size_t kRecentObjects = 1000;
  mutable std::mutex recent_lock_;
  mutable std::vector<std::pair<Common::Guid, ObjectPtr>> recent_;  // sorted by id; a taken one is null
  // An operation is under way or ended in failure; a failed one makes the registry suspect.
  mutable bool running_ = false;
  mutable bool failed_ = false;
  // The transaction wrote: unless it commits, the element index is cleared, as it may hold what
  // the transaction wrote, or rows a later transaction of a shared one read from the file.
  bool wrote_ = false;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_DB_STORE_TRANSACTION_H_
