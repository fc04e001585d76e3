// The writers of a version-2 store: the Updater turns the tuple diff of one object into row
// inserts, deletes and replacements, the Recorder inserts every tuple of a new object. On the way
// both give new subjects and predicates their ids and keep the index tables in step for the
// predicates the registry marks as indexed (NumericTuple) or ordered (StringTuple).
//
// Every statement runs to its end within the call that starts it. After the first failure the writer
// starts no further statement and ignores later tuples; Complete reports that first failure.
//
// A changed value rewrites the one row of its subject and predicate in place, in NormTuple and in
// each index table, which costs the table's page alone. Where the path holds several rows (a
// Searchable array becoming one value) or none (an index row missing, a value moving into an index
// family), its rows are replaced instead, so that every change leaves exactly the rows of the new
// state.
//
// A writer serves one object operation on the transaction's thread.
#ifndef VELRUN_DML_DB_V2_TUPLE_WRITERS_H_
#define VELRUN_DML_DB_V2_TUPLE_WRITERS_H_

#include <cstdint>
#include <memory>

#include "common/guid.h"
#include "dml/db/registry_editor.h"
#include "dml/db/tuple_store.h"
#include "dml/db/v2_command_set.h"

namespace Dml {

class V2Updater final : public DiffWriter {
 public:
  struct Counters {
    uint32_t inserted = 0;
    uint32_t index_inserted = 0;
    uint32_t updated = 0;
    uint32_t index_updated = 0;
    uint32_t deleted = 0;
    uint32_t index_deleted = 0;
  };

  // Commands and editor are borrowed; `stats` may be empty.
  V2Updater(const V2Commands& commands, RegistryEditor& editor, std::shared_ptr<TupleStoreStats> stats);

  void Added(const Por::Flat::Tuple& tuple) override;
  void Changed(const Por::Flat::Tuple& tuple) override;
  void Removed(const Por::Flat::Tuple& tuple) override;
  std::unique_ptr<Async::Action> Complete() override;

  const Counters& GetCounters() const { return counters_; }
  bool Failed() const { return failed_; }

 private:
  enum class ValueMode { kNone, kPlain, kNumericIndex };
  class Binder;

  // The tuple's predicate (the head predicate when it shows none) with its id and marks, looked up
  // once for all the tuple's statements.
  void LookUpPredicate(const Por::Flat::Tuple& tuple);
  void GiveSubjectId(const Por::Flat::Tuple& tuple);
  // After LookUpPredicate: a new predicate gets its id and row.
  void GivePredicateId();
  // The tuple's rows in NormTuple and the index tables; returns whether the predicate is indexed.
  bool Insert(const Por::Flat::Tuple& tuple);
  // The statements that rewrite one path's row in a table, drop all its rows, and add the tuple's.
  struct Replacement {
    V2Statement update;
    V2Statement delete_all;
    V2Statement insert;
  };
  // Updates the path's row; where that changed other than one row, the path gets the tuple's row
  // alone. A value the table keeps no row of (a NaN in the numeric index) drops the path's rows.
  void Replace(const Por::Flat::Tuple& tuple, const Replacement& statements, ValueMode mode);
  // Binds the tuple to the statement and runs it; returns the tuple's value type.
  int Run(V2Statement statement, const Por::Flat::Tuple& tuple, ValueMode mode);
  // Runs the statement unless an earlier one failed; a failure is kept for Complete.
  void Start(Data::Command& command);
  int32_t SubjectId(const Common::Guid& subject);

  const V2Commands& commands_;
  RegistryEditor& editor_;
  Common::Error failure_;
  bool failed_ = false;
  bool cached_ = false;
  Common::Guid cached_subject_;
  int32_t cached_id_ = 0;
  const Por::Flat::TuplePredicate* tuple_predicate_ = nullptr;  // of the tuple being written
  IndexedPredicateRegistry::PredicateMarks predicate_;
  std::shared_ptr<TupleStoreStats> stats_;
  Common::Guid last_changed_;
  Counters counters_;
};

class V2Recorder final : public TupleInserter {
 public:
  V2Recorder(const V2Commands& commands, RegistryEditor& editor, std::shared_ptr<TupleStoreStats> stats);

  bool Process(const Por::Flat::Tuple& tuple) override {
    updater_.Added(tuple);
    return false;
  }
  void Finish() override {}
  std::unique_ptr<Async::Action> Complete() override;
  std::unique_ptr<Async::Action> ReportCounts() override;

  const V2Updater::Counters& GetCounters() const { return updater_.GetCounters(); }

 private:
  V2Updater updater_;
  std::shared_ptr<TupleStoreStats> stats_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_V2_TUPLE_WRITERS_H_
