// The shared connection of a store file: every handle on one SQLite connection, the counted shared
// transaction, the failed COMMIT, and first Opens racing.
#include "dml/db/shared_connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "data/errors.h"
#include "data/sqlite/database.h"
#include "dml/db/sql_statements.h"
#include "dml/db/store_file_fixtures.h"
#include "dml/dml_error.h"
#include "support/faulty_vfs.h"

namespace DmlTest {
namespace {

class SharedConnectionTest : public ::testing::Test {
 protected:
  SharedConnectionTest()
      : db_(std::make_unique<Data::Sqlite::Database>(Common::FromUtf8(dir_.at("shared.db")), 1)) {}

  TempDir dir_;
  Dml::SharedConnectionDatabase db_;
};

bool IsRolledBackError(const Common::Error& error) {
  return error.GetCode() == Dml::ErrorCode::kGeneral && error.GetText() == u"Shared transaction has been rolled back.";
}

TEST_F(SharedConnectionTest, HandlesShareOneConnectionAndTheirCommands) {
  std::unique_ptr<Data::Connection> a = db_.Open();
  std::unique_ptr<Data::Connection> b = db_.Open();
  ASSERT_NE(a->NativeHandle(), nullptr);
  EXPECT_EQ(a->NativeHandle(), b->NativeHandle());
  Dml::ExecuteSql(*a, "CREATE TABLE t(x)");
  a->Commands().Define("insert", "INSERT INTO t VALUES(1)");
  // One set of prepared commands behind the handles.
  EXPECT_NE(b->Commands().FindCommand("insert"), nullptr);
  // Closing a handle closes only the handle.
  a->Close();
  EXPECT_EQ(Thrown([&] { a->CreateCommand("SELECT 1"); }).GetCode(), Data::kErrorConnectionClosed);
  EXPECT_TRUE(Dml::QueryExists(*b, "SELECT * FROM sqlite_master WHERE name = 't'"));
  // Scripts run only on undecorated connections.
  EXPECT_EQ(Thrown([&] { b->ExecuteScript("SELECT 1;"); }).GetCode(), Data::kErrorNotFound);
}

// One row per call: which handle, what it calls, whether it succeeds, the statements it sends.
struct Call {
  char handle;
  const char* op;  // "begin", "commit", "rollback"
  const char* result;  // "ok" or "rolled back"
  const char* sent;
};

struct Sequence {
  const char* name;
  std::vector<Call> calls;
  int depth_after;
};

TEST_F(SharedConnectionTest, TransactionTable) {
  const std::vector<Sequence> sequences = {
      {"two holders send one BEGIN and one COMMIT, on the last Commit",
       {{'A', "begin", "ok", "BEGIN IMMEDIATE TRANSACTION"},
        {'B', "begin", "ok", ""},
        {'A', "commit", "ok", ""},
        {'B', "commit", "ok", "COMMIT"}},
       0},
      {"a Commit after another holder's Rollback fails and sends nothing",
       {{'A', "begin", "ok", "BEGIN IMMEDIATE TRANSACTION"},
        {'B', "begin", "ok", ""},
        {'A', "rollback", "ok", "ROLLBACK"},
        {'B', "commit", "rolled back", ""}},
       0},
      {"after a Rollback nobody joins until every holder left",
       {{'A', "begin", "ok", "BEGIN IMMEDIATE TRANSACTION"},
        {'B', "begin", "ok", ""},
        {'A', "rollback", "ok", "ROLLBACK"},
        {'C', "begin", "ok", ""},
        {'B', "rollback", "ok", ""},
        {'C', "begin", "ok", "BEGIN IMMEDIATE TRANSACTION"},
        {'C', "commit", "ok", "COMMIT"}},
       0},
      {"Commit and Rollback without a Begin change nothing",
       {{'A', "commit", "ok", ""}, {'A', "rollback", "ok", ""}, {'A', "begin", "ok", "BEGIN IMMEDIATE TRANSACTION"}},
       1},
      {"one holder nested twice",
       {{'A', "begin", "ok", "BEGIN IMMEDIATE TRANSACTION"},
        {'A', "begin", "ok", ""},
        {'A', "commit", "ok", ""},
        {'A', "commit", "ok", "COMMIT"}},
       0},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    TempDir dir;
    Dml::SharedConnectionDatabase db(std::make_unique<Data::Sqlite::Database>(Common::FromUtf8(dir.at("t.db")), 1));
    std::map<char, std::unique_ptr<Data::Connection>> handles;
    for (char h : {'A', 'B', 'C'}) handles[h] = db.Open();
    StatementLog log(handles['A']->NativeHandle());
    for (const Call& call : sequence.calls) {
      SCOPED_TRACE(std::string(1, call.handle) + " " + call.op);
      Data::Connection& c = *handles[call.handle];
      const std::string op = call.op;
      const Common::Error error = op == "begin" ? Begin(c) : op == "commit" ? Commit(c) : Rollback(c);
      if (std::string(call.result) == "ok") {
        EXPECT_TRUE(error.IsEmpty()) << ErrorText(error);
      } else {
        EXPECT_TRUE(IsRolledBackError(error)) << ErrorText(error);
      }
      EXPECT_EQ(log.Take(), call.sent);
    }
    EXPECT_EQ(db.Shared()->Depth(), sequence.depth_after);
  }
}

TEST_F(SharedConnectionTest, RolledBackWritesAreGoneAndTheNextTransactionCommits) {
  std::unique_ptr<Data::Connection> a = db_.Open();
  std::unique_ptr<Data::Connection> b = db_.Open();
  Dml::ExecuteSql(*a, "CREATE TABLE t(x)");
  ASSERT_TRUE(Begin(*a).IsEmpty());
  ASSERT_TRUE(Begin(*b).IsEmpty());
  Dml::ExecuteSql(*b, "INSERT INTO t VALUES('b')");
  ASSERT_TRUE(Rollback(*a).IsEmpty());
  EXPECT_TRUE(IsRolledBackError(Commit(*b)));
  EXPECT_FALSE(Dml::QueryExists(*a, "SELECT * FROM t"));
  ASSERT_TRUE(Begin(*b).IsEmpty());
  Dml::ExecuteSql(*b, "INSERT INTO t VALUES('again')");
  ASSERT_TRUE(Commit(*b).IsEmpty());
  EXPECT_EQ(*Dml::QueryStrings(*a, "SELECT x FROM t"), Dml::StringSet{u"again"});
}

// A COMMIT that fails inside SQLite's transaction (a busy main file in rollback-journal mode) is
// rolled back, so the connection can begin again.
TEST_F(SharedConnectionTest, FailedCommitLeavesTheConnectionAbleToBegin) {
  velrun_test::FaultyVfs vfs;
  Dml::SharedConnectionDatabase db(std::make_unique<Data::Sqlite::Database>(Common::FromUtf8(dir_.at("busy.db")), 1));
  std::unique_ptr<Data::Connection> a = db.Open();
  Dml::ExecuteSql(*a, "CREATE TABLE t(x)");
  ASSERT_TRUE(Begin(*a).IsEmpty());
  Dml::ExecuteSql(*a, "INSERT INTO t VALUES('lost')");
  vfs.FailWrites(velrun_test::FaultyVfs::kMainDb, 0, SQLITE_BUSY);
  const Common::Error failed = Commit(*a);
  vfs.Heal();
  ASSERT_FALSE(failed.IsEmpty());
  EXPECT_EQ(failed.GetCode(), Data::kErrorCannotExecute) << ErrorText(failed);
  EXPECT_NE(sqlite3_get_autocommit(a->NativeHandle()), 0);
  EXPECT_EQ(db.Shared()->Depth(), 0);

  ASSERT_TRUE(Begin(*a).IsEmpty());
  Dml::ExecuteSql(*a, "INSERT INTO t VALUES('kept')");
  ASSERT_TRUE(Commit(*a).IsEmpty());
  EXPECT_EQ(*Dml::QueryStrings(*a, "SELECT x FROM t"), Dml::StringSet{u"kept"});
}

// Counts the opens of its target; the first `failures` opens fail.
class CountingDatabase final : public Data::DelegatingDatabase {
 public:
  CountingDatabase(std::unique_ptr<Data::Database> target, int failures)
      : Data::DelegatingDatabase(std::move(target)), failures_(failures) {}
  std::unique_ptr<Data::Connection> Open() override {
    if (opens.fetch_add(1) < failures_) throw Data::Errors::Plain(0, Data::kErrorConnectionClosed);
    return Data::DelegatingDatabase::Open();
  }
  std::atomic<int> opens{0};

 private:
  const int failures_;
};

TEST_F(SharedConnectionTest, FirstOpensRacingMakeOneConnection) {
  for (int round = 0; round < 20; ++round) {
    auto counting = std::make_unique<CountingDatabase>(
        std::make_unique<Data::Sqlite::Database>(Common::FromUtf8(dir_.at("race.db")), 1), 0);
    CountingDatabase& inner = *counting;
    Dml::SharedConnectionDatabase db(std::move(counting));
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::unique_ptr<Data::Connection>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        handles[i] = db.Open();
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(inner.opens.load(), 1);
    for (const auto& handle : handles) EXPECT_EQ(handle->NativeHandle(), handles[0]->NativeHandle());
  }
}

TEST_F(SharedConnectionTest, AFailedFirstOpenIsTriedAgain) {
  Dml::SharedConnectionDatabase db(std::make_unique<CountingDatabase>(
      std::make_unique<Data::Sqlite::Database>(Common::FromUtf8(dir_.at("retry.db")), 1), 1));
  EXPECT_EQ(Thrown([&] { db.Open(); }).GetCode(), Data::kErrorConnectionClosed);
  EXPECT_EQ(db.Shared(), nullptr);
  std::unique_ptr<Data::Connection> handle = db.Open();
  EXPECT_NE(handle->NativeHandle(), nullptr);
}

}  // namespace
}  // namespace DmlTest
