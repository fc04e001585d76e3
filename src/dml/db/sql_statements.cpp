#include "dml/db/sql_statements.h"

#include <condition_variable>
#include <mutex>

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

// Takes the result of a command, delivered inside the call or later from another thread.
class CommandCompletion final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    std::lock_guard<std::mutex> hold(lock_);
    result_ = std::move(result);
    done_ = true;
    done_changed_.notify_one();
  }
  Common::Error Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    done_changed_.wait(hold, [this] { return done_; });
    return std::move(result_);
  }

 private:
  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;
  Common::Error result_;
};

}  // namespace

Common::Error ExecuteCommand(Data::Command& command) {
  CommandCompletion completion;
  std::shared_ptr<Async::Job> job = command.Execute(completion);
  return completion.Wait();
}

Common::Error ReadCommand(Data::Command& command, Data::RecordHandler& records) {
  CommandCompletion completion;
  std::shared_ptr<Async::Job> job = command.Read(records, completion);
  return completion.Wait();
}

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

int64_t QueryNumber(Data::Connection& connection, const std::string& sql) {
  class Number final : public Data::RecordHandler {
   public:
    void OnRecord(const Data::Record& record) override { value = record.Int64(0); }
    int64_t value = 0;
  } number;
  Read(connection, sql, number);
  return number.value;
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
