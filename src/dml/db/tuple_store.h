// The tuple store of a version-2 store transaction: the gateway through which one transaction reads,
// queries, deletes and writes objects kept as flat tuples, with the writers it hands out and the
// statistics hooks its operations report to.
#ifndef VELRUN_DML_DB_TUPLE_STORE_H_
#define VELRUN_DML_DB_TUPLE_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/action.h"
#include "common/guid.h"
#include "common/types.h"
#include "dml/client/options/report_specification.h"
#include "dml/db/registry_editor.h"
#include "dml/sql/id_registry.h"
#include "dml/sql/value_bindings.h"
#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple.h"

namespace Dml {

// Receives the difference between an object's stored and new tuples (Por::Flat::BuildTupleDiff)
// and turns it into row changes; Complete waits for every statement started so far.
class DiffWriter : public Por::Flat::TupleDiff, public Common::NonCopyable {
 public:
  virtual std::unique_ptr<Async::Action> Complete() = 0;
};

// Receives every tuple of a new object. Complete waits for every statement started so far and then
// reports the counters; ReportCounts only reports them.
class TupleInserter : public Por::Flat::TupleProcessor, public Common::NonCopyable {
 public:
  virtual std::unique_ptr<Async::Action> Complete() = 0;
  virtual std::unique_ptr<Async::Action> ReportCounts() = 0;
};

// Counters of the tuple store's work. Every hook does nothing by default.
class TupleStoreStats : public Common::NonCopyable {
 public:
  virtual ~TupleStoreStats() = default;
  // A read by subject starts (the subject's text, no bindings) or a query was rendered.
  virtual void QueryStarted(const Common::WString& /*text*/, const std::shared_ptr<ValueBindings>& /*bindings*/) {}
  // Every hundredth row of a read.
  virtual void RowsRead(uint32_t /*rows*/) {}
  // The end of a read.
  virtual void ReadEnded(uint32_t /*rows*/) {}
  virtual void UpdaterCreated() {}
  // The last subject given a changed value, and the counts of tuples inserted, updated (with how
  // many had index rows) and deleted.
  virtual void UpdaterCompleted(const Common::Guid& /*subject*/, uint32_t /*inserted*/, uint32_t /*updated*/,
                                uint32_t /*index_updated*/, uint32_t /*deleted*/) {}
  virtual void RecorderCreated() {}
  virtual void RecorderCompleted(uint32_t /*inserted*/, uint32_t /*index_inserted*/) {}
  virtual void DeleteStarted() {}
  virtual void DeleteIssued(const Common::Guid& /*subject*/) {}
};

// The statistics that ignore every call; one process-wide instance.
class NullTupleStoreStats final : public TupleStoreStats {
 public:
  static const std::shared_ptr<TupleStoreStats>& Instance();
};

class TupleStore : public Common::NonCopyable {
 public:
  using ExistsFunction = std::function<bool()>;

  virtual ~TupleStore() = default;
  // Keeps nothing: the stores release what they are given at once.
  virtual void Retain(std::shared_ptr<void> object) = 0;
  // A registry over this store's tables, to be loaded (IndexedPredicateRegistry::Load) and kept by
  // the object store across its transactions.
  virtual std::unique_ptr<IndexedPredicateRegistry> CreateIndexedPredicateRegistry(
      Por::Flat::PredicateDictionary& dictionary) = 0;
  // Used by every later operation; the registry outlives the store.
  virtual void SetIndexedPredicateRegistry(IndexedPredicateRegistry* registry) = 0;
  virtual void OnCommit() = 0;
  virtual std::shared_ptr<Async::Job> SubjectExists(const Common::Guid& subject, ExistsFunction& result,
                                                    Async::ActionHandler& handler) = 0;
  // The tuples of the objects the request selects, each object's together, then the processor's
  // Finish.
  virtual std::shared_ptr<Async::Job> Select(const ReportSpecification& spec, Por::Flat::TupleProcessor& processor,
                                             Async::ActionHandler& handler) = 0;
  // Every tuple of one subject, then the processor's Finish.
  virtual std::shared_ptr<Async::Job> ReadBySubject(const Common::Guid& subject, Por::Flat::TupleProcessor& processor,
                                                    Async::ActionHandler& handler) = 0;
  // Every tuple of one predicate (its text as the dictionary renders it), of every subject, in no
  // particular order, then the processor's Finish. Stores that cannot fail with 0xFC0001.
  virtual std::shared_ptr<Async::Job> ReadPredicate(const std::string& predicate, Por::Flat::TupleProcessor& processor,
                                                    Async::ActionHandler& handler);
  virtual std::shared_ptr<Async::Job> DeleteBySubject(const Common::Guid& subject, Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<TupleInserter> CreateRecorder() = 0;
  virtual std::shared_ptr<DiffWriter> CreateUpdater() = 0;
  virtual std::shared_ptr<Async::Job> Count(const ReportSpecification& spec, uint32_t& count,
                                            Async::ActionHandler& handler) = 0;
  // What this store changed in the registry so far, oldest first; the log starts afresh.
  virtual std::vector<RegistryChange> TakeRegistryChanges() { return {}; }
  // Called before a query fills index rows it needs first (many rows for a large store); stores
  // that fill none ignore it.
  virtual void SetBeforeIndexing(std::function<void()> /*call*/) {}
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_TUPLE_STORE_H_
