// Dml::DbTupleStore: the version-2 tuple store of one store transaction, over the transaction's
// connection and the store's table names. Objects are kept as flat tuples in normalised tables:
// subjects and predicates get integer ids (Subject, Predicate), every tuple is a NormTuple row, and
// tuples of indexed and ordered predicates also have rows in NumericTuple and StringTuple, which
// queries search and sort on.
//
// The id registry (SqliteIndexedPredicates) belongs to the object store and is shared by its
// successive transactions; each tuple store borrows it and changes it only through its
// RegistryEditor, whose log lists what this transaction changed.
//
// Every statement completes within the call that starts it, on the transaction's thread.
#ifndef VELRUN_DML_DB_DB_TUPLE_STORE_H_
#define VELRUN_DML_DB_DB_TUPLE_STORE_H_

#include <memory>
#include <string>

#include "async/journal.h"
#include "data/database.h"
#include "dml/db/registry_editor.h"
#include "dml/db/table_names.h"
#include "dml/db/tuple_store.h"
#include "dml/db/v2_command_set.h"

namespace Dml {

// The registry of a version-2 store, loaded from its tables.
class SqliteIndexedPredicates final : public IndexedPredicateRegistry {
 public:
  SqliteIndexedPredicates(const TableNamesV2& names, Por::Flat::PredicateDictionary& dictionary)
      : IndexedPredicateRegistry(dictionary), names_(names) {}

  // Reads the indexed and ordered predicates, the subjects and the predicates. A read that fails
  // throws (rows read before stay); a subject row that is no GUID and a predicate text the
  // dictionary refuses are skipped with a debug trace.
  void Load(Data::Connection& connection) override;

 private:
  TableNamesV2 names_;
};

class DbTupleStore final : public TupleStore {
 public:
  // The connection outlives the store. Defines the store's statements on the connection on first use;
  // `kept`, when given, keeps them for the next tuple store of the same store.
  DbTupleStore(Data::Connection& connection, const TableNames& names, KeptV2Commands* kept = nullptr);

  // The tuple store factory of the version-2 store type.
  static void Create(std::unique_ptr<TupleStore>& out, Data::Connection& connection, const TableNames& names,
                     KeptV2Commands& kept);

  void Retain(std::shared_ptr<void>) override {}
  std::unique_ptr<IndexedPredicateRegistry> CreateIndexedPredicateRegistry(
      Por::Flat::PredicateDictionary& dictionary) override;
  void SetIndexedPredicateRegistry(IndexedPredicateRegistry* registry) override;
  void OnCommit() override {}
  std::shared_ptr<Async::Job> SubjectExists(const Common::Guid& subject, ExistsFunction& result,
                                            Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Select(const ReportSpecification& spec, Por::Flat::TupleProcessor& processor,
                                     Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> ReadBySubject(const Common::Guid& subject, Por::Flat::TupleProcessor& processor,
                                            Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> ReadPredicate(const std::string& predicate, Por::Flat::TupleProcessor& processor,
                                            Async::ActionHandler& handler) override;
  // The subject's rows go; the registry forgets it once every statement has succeeded.
  std::shared_ptr<Async::Job> DeleteBySubject(const Common::Guid& subject, Async::ActionHandler& handler) override;
  std::shared_ptr<TupleInserter> CreateRecorder() override;
  std::shared_ptr<DiffWriter> CreateUpdater() override;
  // An empty query (a pattern naming no value) counts 0.
  std::shared_ptr<Async::Job> Count(const ReportSpecification& spec, uint32_t& count,
                                    Async::ActionHandler& handler) override;
  std::vector<RegistryChange> TakeRegistryChanges() override {
    return editor_ != nullptr ? editor_->TakeChanges() : std::vector<RegistryChange>();
  }

  // The command of the select or count, its constants bound; empty when the query is empty. The
  // index rows of the predicates the query uses first are filled before, and its plan is made
  // counting them. Rendering and filling errors are thrown.
  std::shared_ptr<Data::Command> PrepareQuery(const ReportSpecification& spec);

  // What this store changed in the registry, in order. Needs the registry.
  const RegistryEditor& Editor() const { return *editor_; }
  // Replaces the null statistics (for measurements).
  void SetStatistics(std::shared_ptr<TupleStoreStats> stats) { stats_ = std::move(stats); }
  void SetBeforeIndexing(std::function<void()> call) override { before_indexing_ = std::move(call); }

 private:
  std::shared_ptr<Data::Command> CommandForText(const std::string& text);
  std::shared_ptr<Async::Job> ReadRows(std::shared_ptr<Data::Command> command, Async::Journal& journal,
                                       Por::Flat::TupleProcessor& processor, Async::ActionHandler& handler);
  RegistryEditor& CheckedEditor();

  Data::Connection& connection_;
  Data::CommandRegistry& commands_registry_;
  TableNamesV2 names_;
  std::shared_ptr<const V2Commands> commands_;
  std::unique_ptr<RegistryEditor> editor_;
  std::shared_ptr<TupleStoreStats> stats_;
  std::function<void()> before_indexing_;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_DB_TUPLE_STORE_H_
