#include "dml/db/db_tuple_store.h"

#include <utility>

#include "async/barrier.h"
#include "async/job_blocks.h"
#include "common/text.h"
#include "common/trace.h"
#include "data/run_sync.h"
#include "dml/db/tuple_indexer.h"
#include "dml/db/v2_tuple_readers.h"
#include "dml/db/v2_tuple_writers.h"
#include "dml/dml_error.h"
#include "dml/sql/pattern_to_sql.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/db_tuple_store.cpp");

constexpr int32_t kDebugTraceLevel = 1;

// Hands every row to a function.
class RowReader final : public Data::RecordHandler {
 public:
  explicit RowReader(std::function<void(const Data::Record&)> on_row) : on_row_(std::move(on_row)) {}
  void OnRecord(const Data::Record& record) override { on_row_(record); }

 private:
  std::function<void(const Data::Record&)> on_row_;
};

void ReadAll(Data::Connection& connection, const std::string& sql, std::function<void(const Data::Record&)> on_row) {
  std::unique_ptr<Data::Command> command = connection.CreateCommand(sql);
  RowReader reader(std::move(on_row));
  Common::Error error = Data::RunSync([&](Async::ActionHandler& h) { return command->Read(reader, h); });
  if (error) throw error;
}

std::string Text(const Data::Record& record, int column) {
  std::pair<const uint8_t*, size_t> bytes = record.BlobData(column);
  return std::string(reinterpret_cast<const char*>(bytes.first), bytes.second);
}

// The rows of a read, then the interpreter's count; on success the processor's Finish comes before
// the caller's handler, whose result it can turn into its own error.
struct ReadContext {
  ReadContext(std::shared_ptr<Data::Command> c, Por::Flat::TupleProcessor& p, const IndexedPredicateRegistry& r,
              std::shared_ptr<TupleStoreStats> s, Async::ActionHandler& h)
      : command(std::move(c)), stats(std::move(s)), interpreter(p, r, *stats), completion(p, h) {}

  class Completion final : public Async::ActionHandler {
   public:
    Completion(Por::Flat::TupleProcessor& processor, Async::ActionHandler& handler)
        : processor_(processor), handler_(handler) {}
    void OnCompletion(Common::Error result) override {
      if (!result) {
        try {
          processor_.Finish();
        } catch (...) {
          result = CaughtError();
        }
      }
      handler_.OnCompletion(std::move(result));
    }

   private:
    Por::Flat::TupleProcessor& processor_;
    Async::ActionHandler& handler_;
  };

  std::shared_ptr<Data::Command> command;
  std::shared_ptr<TupleStoreStats> stats;
  RecordInterpreter interpreter;
  Completion completion;
};

class ReadAction final : public Async::Action {
 public:
  ReadAction(std::shared_ptr<Data::Command> command, std::shared_ptr<void> keep, Data::RecordHandler& records)
      : command_(std::move(command)), keep_(std::move(keep)), records_(records) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    return command_->Read(records_, handler);
  }

 private:
  std::shared_ptr<Data::Command> command_;
  std::shared_ptr<void> keep_;
  Data::RecordHandler& records_;
};

}  // namespace

void SqliteIndexedPredicates::Load(Data::Connection& connection) {
  ReadAll(connection, "SELECT Predicate FROM " + names_.prefix + "IndexedPredicate",
          [&](const Data::Record& r) { AddIndexed(Text(r, 0)); });
  ReadAll(connection, "SELECT Predicate FROM " + names_.prefix + "OrderedPredicate",
          [&](const Data::Record& r) { AddOrdered(Text(r, 0)); });
  ReadAll(connection, "SELECT id, Value FROM " + names_.subjectTable, [&](const Data::Record& r) {
    int32_t id = r.Int32(0);
    std::string text = Text(r, 1);
    Common::Guid subject;
    if (text.size() < Common::Guid::kTextLength || !Common::Guid::Parse(subject, text.c_str())) {
      Common::TraceError(kDebugTraceLevel, MakeUnknownSubjectError(id));
      return;
    }
    RegisterSubject(id, subject);
  });
  ReadAll(connection, "SELECT id, Value FROM " + names_.predicateTable, [&](const Data::Record& r) {
    int32_t id = r.Int32(0);
    std::string text = Text(r, 1);
    try {
      RegisterPredicate(id, text);
    } catch (const Common::Error& error) {
      Common::TraceError(kDebugTraceLevel, MakePredicateLoadError(text, error));
    }
  });
}

DbTupleStore::DbTupleStore(Data::Connection& connection, const TableNames& names, KeptV2Commands* kept)
    : connection_(connection),
      commands_registry_(connection.Commands()),
      names_(names.namesV2),
      commands_(kept != nullptr ? kept->Take(commands_registry_, names_)
                                : KeptV2Commands().Take(commands_registry_, names_)),
      stats_(NullTupleStoreStats::Instance()) {}

void DbTupleStore::Create(std::unique_ptr<TupleStore>& out, Data::Connection& connection, const TableNames& names,
                          KeptV2Commands& kept) {
  out = std::make_unique<DbTupleStore>(connection, names, &kept);
}

std::unique_ptr<IndexedPredicateRegistry> DbTupleStore::CreateIndexedPredicateRegistry(
    Por::Flat::PredicateDictionary& dictionary) {
  return std::make_unique<SqliteIndexedPredicates>(names_, dictionary);
}

void DbTupleStore::SetIndexedPredicateRegistry(IndexedPredicateRegistry* registry) {
  editor_ = registry != nullptr ? std::make_unique<RegistryEditor>(*registry) : nullptr;
}

RegistryEditor& DbTupleStore::CheckedEditor() {
  if (!editor_) throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlTupleStoreWithoutRegistry);
  return *editor_;
}

std::shared_ptr<Async::Job> DbTupleStore::SubjectExists(const Common::Guid& subject, ExistsFunction& result,
                                                        Async::ActionHandler& handler) {
  bool known = CheckedEditor().Registry().FindSubjectId(subject) != 0;
  result = [known] { return known; };
  return Async::CompleteWithSuccess(handler);
}

std::shared_ptr<Data::Command> DbTupleStore::CommandForText(const std::string& text) {
  commands_registry_.Define(text, text);
  return commands_registry_.Command(text);
}

std::shared_ptr<Data::Command> DbTupleStore::PrepareQuery(const ReportSpecification& spec) {
  auto indexer = std::make_shared<TupleIndexer>(CheckedEditor(), connection_, names_);
  TupleQuerySql sql;
  try {
    sql = BuildTupleQuerySql(spec, *indexer, *indexer);
    if (sql.text.empty()) {
      indexer->RevertMarks();
      return nullptr;
    }
  } catch (...) {
    // Nothing was filled for the marks made while rendering.
    indexer->RevertMarks();
    throw;
  }
  if (!indexer->NewlyIndexed().empty() || !indexer->NewlyOrdered().empty()) {
    // The index rows of the predicates this query uses first are filled (one pass over their rows)
    // before its plan is made: rendered again, the query counts them to choose what leads, instead
    // of letting SQLite lead from a value every object shares.
    if (before_indexing_ && !indexer->NewlyIndexed().empty()) before_indexing_();
    const Common::Error error = Data::RunSync([&](Async::ActionHandler& h) { return indexer->BuildIndexes(h); });
    if (error) throw error;
    TupleIndexer counting(CheckedEditor(), connection_, names_);
    sql = BuildTupleQuerySql(spec, counting, counting);
  }
  stats_->QueryStarted(sql.text, sql.bindings);
  std::shared_ptr<Data::Command> command = CommandForText(sql.NarrowText());
  CommandParametersBinder binder(*command);
  sql.bindings->Apply(binder);
  return command;
}

std::shared_ptr<Async::Job> DbTupleStore::ReadRows(std::shared_ptr<Data::Command> command, Async::Journal& journal,
                                                   Por::Flat::TupleProcessor& processor,
                                                   Async::ActionHandler& handler) {
  auto context = std::make_shared<ReadContext>(command, processor, CheckedEditor().Registry(), stats_, handler);
  journal.Append(std::make_shared<ReadAction>(command, context, context->interpreter));
  journal.Append(Async::MakeSilentSynchronousAction([context] { context->interpreter.Finish(); }));
  return journal.Execute(context->completion);
}

std::shared_ptr<Async::Job> DbTupleStore::Select(const ReportSpecification& spec,
                                                 Por::Flat::TupleProcessor& processor, Async::ActionHandler& handler) {
  Async::Journal journal;
  std::shared_ptr<Data::Command> command = PrepareQuery(spec);
  if (!command) return journal.Execute(handler);
  return ReadRows(std::move(command), journal, processor, handler);
}

std::shared_ptr<Async::Job> DbTupleStore::ReadBySubject(const Common::Guid& subject,
                                                        Por::Flat::TupleProcessor& processor,
                                                        Async::ActionHandler& handler) {
  int32_t id = CheckedEditor().Registry().FindSubjectId(subject);
  stats_->QueryStarted(Common::WidenBytes(Common::Guid::ToString(subject)), nullptr);
  std::shared_ptr<Data::Command> command(commands_, &(*commands_)[V2Statement::kSelectBySubject]);
  command->BindInt32(commands_->ParametersOf(V2Statement::kSelectBySubject).subject, id);
  Async::Journal journal;
  return ReadRows(std::move(command), journal, processor, handler);
}

std::shared_ptr<Async::Job> DbTupleStore::ReadPredicate(const std::string& predicate,
                                                        Por::Flat::TupleProcessor& processor,
                                                        Async::ActionHandler& handler) {
  // A predicate no object ever held has no rows.
  const int32_t id = CheckedEditor().Registry().FindPredicateId(predicate);
  if (id == 0) {
    processor.Finish();
    return Async::CompleteWithSuccess(handler);
  }
  // Along the table's index of predicates; the id is the registry's own number.
  std::shared_ptr<Data::Command> command = CommandForText("SELECT Subject, Predicate, Value, ValueType FROM " +
                                                          names_.prefix + "NormTuple WHERE Predicate = " +
                                                          std::to_string(id) + ";");
  stats_->QueryStarted(Common::FromUtf8(predicate), nullptr);
  Async::Journal journal;
  return ReadRows(std::move(command), journal, processor, handler);
}

std::shared_ptr<Async::Job> DbTupleStore::DeleteBySubject(const Common::Guid& subject, Async::ActionHandler& handler) {
  RegistryEditor& editor = CheckedEditor();
  stats_->DeleteStarted();
  int32_t id = editor.Registry().FindSubjectId(subject);
  Async::LazyBarrier barrier;
  Common::Error result;
  for (V2Statement statement : {V2Statement::kDeleteBySubject, V2Statement::kDeleteNumericBySubject,
                                V2Statement::kDeleteStringBySubject, V2Statement::kDeleteSubject}) {
    Data::Command& command = (*commands_)[statement];
    command.BindInt32(commands_->ParametersOf(statement).subject, id);
    ExecuteCommandAction action(command);
    result = barrier.Start(action);
    if (result) break;
  }
  // The statements have completed: the subject is forgotten only when its rows are gone.
  if (!result) editor.RemoveSubject(subject);
  std::shared_ptr<Async::Job> job = barrier.Wait(handler);
  stats_->DeleteIssued(subject);
  return job;
}

std::shared_ptr<TupleInserter> DbTupleStore::CreateRecorder() {
  return std::make_shared<V2Recorder>(*commands_, CheckedEditor(), stats_);
}

std::shared_ptr<DiffWriter> DbTupleStore::CreateUpdater() {
  return std::make_shared<V2Updater>(*commands_, CheckedEditor(), stats_);
}

std::shared_ptr<Async::Job> DbTupleStore::Count(const ReportSpecification& spec, uint32_t& count,
                                                Async::ActionHandler& handler) {
  count = 0;
  Async::Journal journal;
  std::shared_ptr<Data::Command> command = PrepareQuery(spec);
  if (!command) return journal.Execute(handler);
  auto reader = std::make_shared<CountReader>(count);
  journal.Append(std::make_shared<ReadAction>(command, reader, *reader));
  return journal.Execute(handler);
}

}  // namespace Dml
