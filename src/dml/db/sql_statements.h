// Synchronous SQL on a data-layer connection, for the schema steps and stores of the store files:
// each function prepares its statement, runs it to its result on the calling thread and throws the
// data layer's Common::Error (data/errors.h) when it fails.
#ifndef VELRUN_DML_DB_SQL_STATEMENTS_H_
#define VELRUN_DML_DB_SQL_STATEMENTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "common/types.h"
#include "data/command.h"
#include "data/database.h"

namespace Dml {

using StringSet = std::set<Common::WString>;

// A prepared command run to its result on the calling thread; the failure is returned, not thrown.
// The data layer's commands complete inside the call, which costs no more than the call itself.
Common::Error ExecuteCommand(Data::Command& command);
Common::Error ReadCommand(Data::Command& command, Data::RecordHandler& records);

// One statement (only the first of a text that holds several).
void ExecuteSql(Data::Connection& connection, const std::string& sql);
// The same, with every failure swallowed.
void ExecuteSqlIgnoringErrors(Data::Connection& connection, const std::string& sql) noexcept;
// True when the query yields at least one row.
bool QueryExists(Data::Connection& connection, const std::string& sql);
// The integer in column 0 of the first row; 0 when the query yields no row.
int64_t QueryNumber(Data::Connection& connection, const std::string& sql);
// Column 0 of every row, read as text.
std::shared_ptr<StringSet> QueryStrings(Data::Connection& connection, const std::string& sql);
// The texts of the unprefixed "IndexedPredicate" table, read on a connection of its own.
std::shared_ptr<StringSet> LoadIndexedPredicates(Data::Database& database);

// The connection's own Begin, Commit and Rollback, run to their result; the error is thrown.
void BeginTransaction(Data::Connection& connection);
void CommitTransaction(Data::Connection& connection);
void RollbackTransaction(Data::Connection& connection);

// Begin, `steps`, Commit. When a step or the Commit throws, the transaction is rolled back (a
// failing rollback is traced at level 3) and the error passes on.
void RunInTransaction(Data::Connection& connection, const std::function<void()>& steps);

// Adds column 0 of every row, as text, to a set.
class StringReader final : public Data::RecordHandler {
 public:
  explicit StringReader(StringSet& strings) : strings_(strings) {}
  void OnRecord(const Data::Record& record) override;

 private:
  StringSet& strings_;
};

// Notes that a row came.
class ExistsReader final : public Data::RecordHandler {
 public:
  void OnRecord(const Data::Record&) override { exists_ = true; }
  bool Exists() const { return exists_; }

 private:
  bool exists_ = false;
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_SQL_STATEMENTS_H_
