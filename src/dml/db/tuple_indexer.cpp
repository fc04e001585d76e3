#include "dml/db/tuple_indexer.h"

#include <algorithm>
#include <utility>

#include "async/journal.h"
#include "common/text.h"
#include "data/command_registry.h"
#include "data/run_sync.h"
#include "data/sqlite/murmur.h"
#include "dml/db/sql_statements.h"
#include "dml/db/v2_command_set.h"
#include "dml/sql/tuple_query.h"
#include "dml/sql/value_bindings.h"

namespace Dml {
namespace {

constexpr char kIntegerTypes[] = "1,2,3,4,5,6,7,8,9,19,20,21,22,23,24,25,26,27";
constexpr char kTextTypes[] = "12,13,30,31";

// A statement made on the connection for one run, with a text bound as "@predicate".
class SqlAction final : public Async::Action {
 public:
  SqlAction(Data::Connection& connection, std::string sql, std::string predicate = std::string())
      : connection_(connection), sql_(std::move(sql)), predicate_(std::move(predicate)) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    command_ = connection_.CreateCommand(sql_);
    if (!predicate_.empty())
      command_->BindText(command_->ParameterIndex("@predicate"), predicate_.data(), predicate_.size());
    return command_->Execute(handler);
  }

 private:
  Data::Connection& connection_;
  std::string sql_;
  std::string predicate_;
  std::unique_ptr<Data::Command> command_;
};

// Runs the INSERT ... SELECT that fills an index table from NormTuple. When the rows it copies
// (`source_rows`, counted along NormTuple's index of predicates) are at least four times what the
// table holds, the table's indexes are dropped first and made again after, from the definitions the file
// holds: one sort per index instead of a search of each per row (a first query on a file whose
// index tables are still nearly empty). The file then holds the same tables, indexes and rows
// as a copy row by row would leave, so any build reads it. All inside a savepoint: a failure leaves
// the table as it was; when the indexes cannot be dropped (a statement still reading them), the copy
// runs row by row.
class IndexTableFill final : public Async::Action {
 public:
  IndexTableFill(Data::Connection& connection, std::string table, std::string source_rows, std::string insert)
      : connection_(connection),
        table_(std::move(table)),
        source_rows_(std::move(source_rows)),
        insert_(std::move(insert)) {}

  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    Common::Error error;
    try {
      Fill();
    } catch (const Common::Error& failure) {
      error = failure;
    }
    return Async::CompleteWithResult(error, handler);
  }

 private:
  void Fill() {
    // The table's largest rowid bounds how many rows it holds (it only grows while the table fills).
    const int64_t held = QueryNumber(connection_, "SELECT coalesce(max(rowid), 0) FROM " + table_ + ";");
    // Sorting every row the table will hold pays only when the copy is most of them: measured on a
    // file of 100,000 and 1,000,000 items whose table already held as many rows as the copy, the
    // sorts cost more than the searches (the first read's processor time 1.3-2x).
    const int64_t copied = QueryNumber(connection_, source_rows_);
    if (held > 0 && copied < held * 4) {
      ExecuteSql(connection_, insert_);
      return;
    }
    const std::string listed = "FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND tbl_name = '" +
                               table_ + "'";
    const std::shared_ptr<StringSet> names = QueryStrings(connection_, "SELECT name " + listed + ";");
    std::vector<std::pair<std::string, std::string>> indexes;
    for (const Common::WString& name : *names) {
      const std::string narrow = Common::ToUtf8(name);
      const std::shared_ptr<StringSet> sql =
          QueryStrings(connection_, "SELECT sql " + listed + " AND name = '" + narrow + "';");
      if (sql->size() == 1) indexes.emplace_back(narrow, Common::ToUtf8(*sql->begin()));
    }
    ExecuteSql(connection_, "SAVEPOINT index_table_fill;");
    bool dropped = false;
    try {
      for (const auto& index : indexes) ExecuteSql(connection_, "DROP INDEX \"" + index.first + "\";");
      dropped = true;
      ExecuteSql(connection_, insert_);
      for (const auto& index : indexes) ExecuteSql(connection_, index.second + ";");
      ExecuteSql(connection_, "RELEASE index_table_fill;");
    } catch (const Common::Error&) {
      ExecuteSqlIgnoringErrors(connection_, "ROLLBACK TO index_table_fill;");
      ExecuteSqlIgnoringErrors(connection_, "RELEASE index_table_fill;");
      if (dropped) throw;
      ExecuteSql(connection_, insert_);
    }
  }

  Data::Connection& connection_;
  const std::string table_;
  const std::string source_rows_;
  const std::string insert_;
};

std::string CopyStatement(const std::string& prefix, const char* table, const std::string& ids, const char* types,
                          const char* value) {
  return "INSERT INTO " + prefix + table + " (Subject, Predicate, Value, ValueType) SELECT Subject, Predicate, " +
         value + ", ValueType FROM " + prefix + "NormTuple WHERE Predicate IN (" + ids + ") AND ValueType IN(" +
         types + ");";
}

}  // namespace

TupleIndexer::TupleIndexer(RegistryEditor& editor, Data::Connection& connection, const TableNamesV2& names)
    : SqlQueryRecipient(names), editor_(editor), connection_(connection), names_(names) {}

int32_t TupleIndexer::LookupPredicate(const std::string& predicate) {
  if (predicate.empty()) return -1;
  bool newly = editor_.MarkIndexed(predicate);
  if (newly) newly_indexed_.push_back(predicate);
  int32_t id = editor_.Registry().FindPredicateId(predicate);
  if (newly) newly_indexed_ids_.push_back(id);
  return id;
}

int32_t TupleIndexer::LookupSubject(const Common::Guid& subject) {
  if (subject.IsNull()) return -1;
  return editor_.Registry().FindSubjectId(subject);
}

uint32_t TupleIndexer::Hash(const char* bytes, int length) const {
  return static_cast<uint32_t>(Data::Sqlite::Murmur3Hash(bytes, static_cast<size_t>(length)));
}

bool TupleIndexer::PrepareOrderedPredicate(int value_type, const std::string& predicate) {
  if (predicate.empty()) return false;
  if (value_type == 255 || !Tuples::IsTextType(value_type)) return true;
  if (editor_.MarkOrdered(predicate)) newly_ordered_.push_back(predicate);
  return LookupPredicate(predicate) != 0;
}

int64_t TupleIndexer::CountValueRows(int32_t predicate, int value_type, const Common::WString& value,
                                     int64_t bound) const {
  if (predicate <= 0 ||
      std::find(newly_indexed_ids_.begin(), newly_indexed_ids_.end(), predicate) != newly_indexed_ids_.end())
    return -1;
  Common::WString digits;
  if (NumberTextOutOfRange(value, digits)) return -1;
  class CountReader final : public Data::RecordHandler {
   public:
    void OnRecord(const Data::Record& record) override { count = record.Int64(0); }
    int64_t count = -1;
  } reader;
  try {
    const std::string sql = "SELECT count(*) FROM (SELECT 1 FROM " + names_.prefix +
                            "NumericTuple WHERE Predicate=?1 AND ValueType=?2 AND Value=?3 LIMIT ?4)";
    Data::CommandRegistry& commands = connection_.Commands();
    commands.Define(sql, sql);
    std::shared_ptr<Data::Command> command = commands.Command(sql);
    command->BindInt32(1, predicate);
    command->BindInt32(2, value_type);
    command->BindInt64(3, ReadNumberText(value));
    command->BindInt64(4, bound);
    if (Data::RunSync([&](Async::ActionHandler& handler) { return command->Read(reader, handler); })) return -1;
  } catch (const Common::Error&) {
    return -1;  // the choice of a plan never fails a query
  }
  return reader.count;
}

void TupleIndexer::RevertMarks() {
  IndexedPredicateRegistry& registry = editor_.Registry();
  for (const std::string& predicate : newly_indexed_) registry.RemoveIndexed(predicate);
  for (const std::string& predicate : newly_ordered_) registry.RemoveOrdered(predicate);
  newly_indexed_.clear();
  newly_indexed_ids_.clear();
  newly_ordered_.clear();
}

std::string TupleIndexer::IdList(const std::vector<std::string>& predicates) const {
  std::string ids;
  for (const std::string& predicate : predicates) {
    if (!ids.empty()) ids += ", ";
    ids += "'" + std::to_string(editor_.Registry().FindPredicateId(predicate)) + "'";
  }
  return ids;
}

std::vector<std::string> TupleIndexer::IndexStatements() const {
  std::vector<std::string> statements;
  const std::string& prefix = names_.prefix;
  if (!newly_indexed_.empty()) {
    // One pass over the predicates' rows writes the index rows of every family: integers as they
    // are, Doubles as numbers (infinities as infinities, no row for a NaN), texts as their hash.
    statements.push_back("INSERT INTO " + prefix +
                         "NumericTuple (Subject, Predicate, Value, ValueType) SELECT Subject, Predicate, CASE WHEN "
                         "ValueType IN (" + kTextTypes + ") THEN murmur(Value) WHEN ValueType IN (10,28) THEN " +
                         DoubleIndexValueSql() + " ELSE Value END, ValueType FROM " + prefix +
                         "NormTuple WHERE Predicate IN (" + IdList(newly_indexed_) + ") AND (ValueType IN (" +
                         kIntegerTypes + "," + kTextTypes + ") OR (ValueType IN (10,28) AND " +
                         DoubleIndexFilterSql() + "));");
  }
  if (!newly_ordered_.empty())
    statements.push_back(CopyStatement(prefix, "StringTuple", IdList(newly_ordered_), kTextTypes, "Value"));
  return statements;
}

std::shared_ptr<Async::Job> TupleIndexer::BuildIndexes(Async::ActionHandler& handler) {
  Async::Journal journal;
  const std::string& prefix = names_.prefix;
  auto source_rows = [&](const std::vector<std::string>& predicates) {
    return "SELECT count(*) FROM " + prefix + "NormTuple WHERE Predicate IN (" + IdList(predicates) + ");";
  };
  if (!newly_indexed_.empty()) {
    journal.Append(std::make_shared<IndexTableFill>(connection_, prefix + "NumericTuple", source_rows(newly_indexed_),
                                                    IndexStatements().front()));
    for (const std::string& predicate : newly_indexed_)
      journal.Append(std::make_shared<SqlAction>(
          connection_, "INSERT INTO " + prefix + "IndexedPredicate VALUES(@predicate);", predicate));
  }
  if (!newly_ordered_.empty()) {
    journal.Append(std::make_shared<IndexTableFill>(
        connection_, prefix + "StringTuple", source_rows(newly_ordered_),
        CopyStatement(prefix, "StringTuple", IdList(newly_ordered_), kTextTypes, "Value")));
    for (const std::string& predicate : newly_ordered_)
      journal.Append(std::make_shared<SqlAction>(
          connection_, "INSERT INTO " + prefix + "OrderedPredicate VALUES(@predicate);", predicate));
  }
  return journal.Execute(handler);
}

}  // namespace Dml
