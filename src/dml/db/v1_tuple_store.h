// The version-1 tuple store: the rows of one tuple table (Subject, Predicate, Value, ValueType, Type)
// on one open connection, made per store transaction. Its writers turn each flat record of the
// version-1 flattener into one statement; its readers find the subjects a query selects and count
// them. Every row of an object carries the object's subject text (its GUID, "-0"), by which its
// rows are found and deleted.
//
// The filtering variant serves "filteredv1://" files: once switched on, its writers drop every
// record whose predicate is not in the file's set of indexed predicates.
//
// Statements run on the calling thread and complete inside the call; jobs returned are empty.
#ifndef VELRUN_DML_DB_V1_TUPLE_STORE_H_
#define VELRUN_DML_DB_V1_TUPLE_STORE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "async/action.h"
#include "common/guid.h"
#include "data/database.h"
#include "dml/db/sql_statements.h"
#include "dml/db/table_names.h"
#include "dml/sql/pattern_to_sql.h"
#include "dml/sql/tuple_rows.h"

namespace Dml {

// Writes new records, one INSERT each. After the first failing statement it writes nothing more;
// Flush reports that first failure (success when none).
class TupleRecorderV1 : public Tuples::TupleConsumer {
 public:
  // Only the filtering recorder acts on it.
  virtual void SetFilterUnknownPredicates(bool on) = 0;
  virtual std::shared_ptr<Async::Job> Flush(Async::ActionHandler& handler) = 0;
};

// Writes the row changes of one update (the diff builder's inserts, updates and deletes), with the
// same failure rule as the recorder.
class TupleUpdaterV1 : public Tuples::TupleUpdater {
 public:
  virtual void SetFilterUnknownPredicates(bool on) = 0;
  virtual std::shared_ptr<Async::Job> Flush(Async::ActionHandler& handler) = 0;
};

class TupleStoreV1 : public Common::NonCopyable {
 public:
  virtual ~TupleStoreV1() = default;
  // Writers for one object; they use the store's connection and must not outlive the store.
  virtual std::unique_ptr<TupleRecorderV1> CreateRecorder() = 0;
  virtual std::unique_ptr<TupleUpdaterV1> CreateUpdater() = 0;
  // Removes every row of the object, with one statement.
  virtual std::shared_ptr<Async::Job> DeleteSubject(const Common::Guid& id, Async::ActionHandler& handler) = 0;
  // The subjects of a query in the order it returns them; a subject text that does not begin with
  // a GUID gives the all-zero GUID. `query` is not empty.
  virtual std::shared_ptr<Async::Job> SelectSubjects(const TupleQuerySql& query, std::vector<Common::Guid>& subjects,
                                                     Async::ActionHandler& handler) = 0;
  // Column 0 of a count query's row (0 when it yields none; counts beyond 32 bits saturate).
  virtual std::shared_ptr<Async::Job> SelectCount(const TupleQuerySql& query, uint32_t& count,
                                                  Async::ActionHandler& handler) = 0;
};

// The store over `connection` (borrowed; it outlives the store) and the table of `names`. Its
// writers share the store's prepared statements, so one object is written at a time.
std::unique_ptr<TupleStoreV1> MakeDbTupleStoreV1(Data::Connection& connection, const TableNamesV1& names);

// Wraps a store so that its writers, once switched on, pass on only the records whose predicate is
// in `indexed_predicates`; an empty set drops them all. Reads and deletes pass unchanged.
class UnknownPredicatesFilteringTupleStoreV1 final : public TupleStoreV1 {
 public:
  UnknownPredicatesFilteringTupleStoreV1(std::unique_ptr<TupleStoreV1> inner,
                                         std::shared_ptr<const StringSet> indexed_predicates);

  std::unique_ptr<TupleRecorderV1> CreateRecorder() override;
  std::unique_ptr<TupleUpdaterV1> CreateUpdater() override;
  std::shared_ptr<Async::Job> DeleteSubject(const Common::Guid& id, Async::ActionHandler& handler) override {
    return inner_->DeleteSubject(id, handler);
  }
  std::shared_ptr<Async::Job> SelectSubjects(const TupleQuerySql& query, std::vector<Common::Guid>& subjects,
                                             Async::ActionHandler& handler) override {
    return inner_->SelectSubjects(query, subjects, handler);
  }
  std::shared_ptr<Async::Job> SelectCount(const TupleQuerySql& query, uint32_t& count,
                                          Async::ActionHandler& handler) override {
    return inner_->SelectCount(query, count, handler);
  }

 private:
  std::unique_ptr<TupleStoreV1> inner_;
  std::shared_ptr<const StringSet> indexed_predicates_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_V1_TUPLE_STORE_H_
