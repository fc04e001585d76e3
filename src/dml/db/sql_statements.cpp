#include "dml/db/sql_statements.h"

#include "common/error.h"
#include "common/trace.h"
#include "data/run_sync.h"

namespace Dml {
namespace {

void Check(const Common::Error& error) {
  if (error) throw error;
}

void Read(Data::Connection& connection, const std::string& sql, Data::RecordHandler& records) {
  std::unique_ptr<Data::Command> command = connection.CreateCommand(sql);
  Check(Data::RunSync([&](Async::ActionHandler& handler) { return command->Read(records, handler); }));
}

}  // namespace

void ExecuteSql(Data::Connection& connection, const std::string& sql) {
  std::unique_ptr<Data::Command> command = connection.CreateCommand(sql);
  Check(Data::RunSync([&](Async::ActionHandler& handler) { return command->Execute(handler); }));
}

void ExecuteSqlIgnoringErrors(Data::Connection& connection, const std::string& sql) noexcept {
  try {
    ExecuteSql(connection, sql);
  } catch (...) {
  }
}

bool QueryExists(Data::Connection& connection, const std::string& sql) {
  ExistsReader reader;
  Read(connection, sql, reader);
  return reader.Exists();
}

std::shared_ptr<StringSet> QueryStrings(Data::Connection& connection, const std::string& sql) {
  auto strings = std::make_shared<StringSet>();
  StringReader reader(*strings);
  Read(connection, sql, reader);
  return strings;
}

std::shared_ptr<StringSet> LoadIndexedPredicates(Data::Database& database) {
  std::unique_ptr<Data::Connection> connection = database.Open();
  return QueryStrings(*connection, "SELECT Predicate FROM IndexedPredicate");
}

void BeginTransaction(Data::Connection& connection) {
  Check(Data::RunSync([&](Async::ActionHandler& handler) { return connection.Begin(handler); }));
}

void CommitTransaction(Data::Connection& connection) {
  Check(Data::RunSync([&](Async::ActionHandler& handler) { return connection.Commit(handler); }));
}

void RollbackTransaction(Data::Connection& connection) {
  Check(Data::RunSync([&](Async::ActionHandler& handler) { return connection.Rollback(handler); }));
}

void RunInTransaction(Data::Connection& connection, const std::function<void()>& steps) {
  BeginTransaction(connection);
  try {
    steps();
    CommitTransaction(connection);
  } catch (...) {
    const Common::Error error =
        Data::RunSync([&](Async::ActionHandler& handler) { return connection.Rollback(handler); });
    if (error) Common::TraceError(3, error);
    throw;
  }
}

void StringReader::OnRecord(const Data::Record& record) { strings_.insert(record.WString(0)); }

}  // namespace Dml
