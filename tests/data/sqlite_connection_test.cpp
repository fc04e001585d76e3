// SQLite databases and connections: opening, transactions through the named commands, command
// sets, scripts, closing, and files that are not what they should be.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "async/errors.h"
#include "data/command_registry.h"
#include "data/errors.h"
#include "data_fixtures.h"
#include "support/faulty_vfs.h"

namespace data_test {
namespace {

class SqliteConnectionTest : public DatabaseTest {};

// A set of two statements over the table t.
class TableCommands : public Data::CommandSet {
 public:
  const char* Name() override { return "table"; }
  void Register(Data::CommandRegistry& registry) override {
    registry.Define("Insert", "INSERT INTO t VALUES(@k)");
    registry.Define("Count", "SELECT count(*) FROM t");
  }
};

TEST_F(SqliteConnectionTest, TransactionsRunTheNamedCommands) {
  auto database = MakeDatabase();
  EXPECT_EQ(Common::ToUtf8(database->Name()), Path());
  auto connection = database->Open();
  Exec(*connection, "CREATE TABLE t(k)");
  ASSERT_TRUE(Begin(*connection).IsEmpty());
  Exec(*connection, "INSERT INTO t VALUES(1)");
  ASSERT_TRUE(Rollback(*connection).IsEmpty());
  ASSERT_TRUE(Begin(*connection).IsEmpty());
  Exec(*connection, "INSERT INTO t VALUES(2)");
  // A second BEGIN fails through the handler, not the caller's stack, and leaves the transaction.
  Completion nested;
  EXPECT_EQ(connection->Begin(nested), nullptr);
  EXPECT_EQ(Codes(nested.error).front(), Data::kErrorCannotExecute);
  ASSERT_TRUE(Commit(*connection).IsEmpty());
  EXPECT_EQ(Column(*connection, "SELECT k FROM t"), std::vector<std::string>{"2"});
}

TEST_F(SqliteConnectionTest, ASecondWriterWaitsForTheFirstInsteadOfFailing) {
  auto database = MakeDatabase();
  auto first = database->Open();
  auto second = database->Open();
  Exec(*first, "PRAGMA journal_mode=WAL");
  Exec(*first, "CREATE TABLE t(k)");
  // The first transaction reads before it writes; the second writer, meanwhile, would commit in
  // between and leave the first unable to write at all.
  ASSERT_TRUE(Begin(*first).IsEmpty());
  EXPECT_EQ(Count(*first, "t"), 0);
  std::atomic<bool> second_done{false};
  Common::Error second_error;
  std::thread writer([&] {
    second_error = Begin(*second);
    if (second_error.IsEmpty()) Exec(*second, "INSERT INTO t VALUES(2)");
    if (second_error.IsEmpty()) second_error = Commit(*second);
    second_done = true;
  });
  for (int i = 0; i < 30 && !second_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Common::Error insert = RunCommand(*first->CreateCommand("INSERT INTO t VALUES(1)"));
  EXPECT_TRUE(insert.IsEmpty()) << Text(insert);
  const Common::Error end = insert.IsEmpty() ? Commit(*first) : Rollback(*first);
  EXPECT_TRUE(end.IsEmpty()) << Text(end);
  writer.join();
  EXPECT_TRUE(second_error.IsEmpty()) << Text(second_error);
  EXPECT_EQ(Column(*first, "SELECT k FROM t ORDER BY k"), (std::vector<std::string>{"1", "2"}));
}

// A statement waiting for the lock another connection holds (a long write being committed) ends
// with the cancellation as soon as the start it runs in is cancelled, long before the lock's
// 60-second wait; the holder goes on and commits everything, and the next wait succeeds.
TEST_F(SqliteConnectionTest, ALockWaitEndsAtItsStartsCancelAndTheHolderLosesNothing) {
  auto database = MakeDatabase();
  auto holder = database->Open();
  auto waiter = database->Open();
  Exec(*holder, "PRAGMA journal_mode=WAL");
  Exec(*holder, "CREATE TABLE t(k)");
  ASSERT_TRUE(Begin(*holder).IsEmpty());
  Exec(*holder, "INSERT INTO t VALUES(1)");
  Common::Error waited;
  EXPECT_TRUE(EndsAtItsStartsCancel([&] { waited = Begin(*waiter); }, [] {}));
  EXPECT_TRUE(Async::IsCancelled(waited)) << Text(waited);

  for (int k = 2; k <= 500; ++k) Exec(*holder, "INSERT INTO t VALUES(" + std::to_string(k) + ")");
  ASSERT_TRUE(Commit(*holder).IsEmpty());
  ASSERT_TRUE(Begin(*waiter).IsEmpty());
  EXPECT_EQ(Count(*waiter, "t"), 500);
  ASSERT_TRUE(Commit(*waiter).IsEmpty());
}

TEST_F(SqliteConnectionTest, CommandSetsReachConnectionsOpenedAfterThem) {
  auto database = MakeDatabase();
  auto before = database->Open();
  Exec(*before, "CREATE TABLE t(k)");
  database->AddCommandSet(std::make_shared<TableCommands>());
  auto after = database->Open();
  EXPECT_EQ(before->Commands().FindCommand("Insert"), nullptr);
  auto insert = after->Commands().Command("Insert");
  Data::NamedParameters(*insert).SetInt32("@k", 5);
  ASSERT_TRUE(RunCommand(*insert).IsEmpty());
  EXPECT_EQ(Column(*before, "SELECT k FROM t"), std::vector<std::string>{"5"});
}

TEST_F(SqliteConnectionTest, ScriptsRunEveryStatementOnce) {
  auto database = MakeDatabase();
  auto connection = database->Open();
  connection->ExecuteScript("CREATE TABLE t(k);\n  INSERT INTO t VALUES(1);\tINSERT INTO t VALUES(2) ;  \n\n");
  EXPECT_EQ(Count(*connection, "t"), 2);
  // A script ending in a comment runs; so does one that is only comments.
  connection->ExecuteScript("INSERT INTO t VALUES(3); -- done\n/* really */");
  connection->ExecuteScript("-- nothing at all");
  connection->ExecuteScript("");
  EXPECT_EQ(Count(*connection, "t"), 3);
  // A failing second statement keeps the first one's effect.
  const Common::Error error =
      Thrown([&] { connection->ExecuteScript("INSERT INTO t VALUES(4); INSERT INTO nowhere VALUES(5);"); });
  EXPECT_EQ(error.GetCode(), Data::kErrorCannotPrepare);
  EXPECT_NE(Text(error).find("INSERT INTO nowhere"), std::string::npos);
  EXPECT_EQ(Count(*connection, "t"), 4);
}

TEST_F(SqliteConnectionTest, CommandsOutliveAClose) {
  auto database = MakeDatabase();
  auto connection = database->Open();
  Exec(*connection, "CREATE TABLE t(k)");
  auto insert = connection->CreateCommand("INSERT INTO t VALUES(1)");
  connection->Close();
  EXPECT_EQ(connection->NativeHandle(), nullptr);
  EXPECT_TRUE(RunCommand(*insert).IsEmpty());
  insert.reset();
  connection.reset();
  EXPECT_EQ(Count(*database->Open(), "t"), 1);
}

TEST_F(SqliteConnectionTest, DamagedFilesGiveErrorsNotCrashes) {
  {
    std::ofstream(Path("text.db")) << std::string(5000, 'x');
  }
  auto not_a_database = MakeDatabase("text.db");
  auto connection = not_a_database->Open();
  EXPECT_EQ(Codes(Thrown([&] { connection->CreateCommand("SELECT * FROM sqlite_master"); })),
            (std::vector<uint32_t>{Data::kErrorCannotPrepare, SQLITE_NOTADB}));

  // A real file cut in the middle of its pages.
  {
    auto database = MakeDatabase("cut.db");
    auto writer = database->Open();
    Exec(*writer, "CREATE TABLE t(k, v)");
    ASSERT_TRUE(Begin(*writer).IsEmpty());
    for (int i = 0; i < 500; ++i)
      Exec(*writer, "INSERT INTO t VALUES(" + std::to_string(i) + ", randomblob(300))");
    ASSERT_TRUE(Commit(*writer).IsEmpty());
  }
  ASSERT_EQ(::truncate(Path("cut.db").c_str(), 4096 * 5 + 100), 0);
  auto cut = MakeDatabase("cut.db");
  auto reader = cut->Open();
  Common::Error error;
  try {
    auto query = reader->CreateCommand("SELECT sum(length(v)) FROM t");
    error = ReadRows(*query, [](const Data::Record&) {});
  } catch (const Common::Error& e) {
    error = e;
  }
  ASSERT_FALSE(error.IsEmpty());
  EXPECT_TRUE(error.GetCode() == Data::kErrorCannotExecute || error.GetCode() == Data::kErrorCannotPrepare)
      << Common::ToUtf8(Common::Error::ToText(error));
}

TEST_F(SqliteConnectionTest, AFullDiskFailsTheStatementAndKeepsWhatWasStored) {
  velrun_test::FaultyVfs vfs;
  auto database = MakeDatabase();
  auto connection = database->Open();
  Exec(*connection, "CREATE TABLE t(k, v)");
  Exec(*connection, "INSERT INTO t VALUES(1, 'kept')");
  vfs.FailWrites(velrun_test::FaultyVfs::kAny, 8192);
  ASSERT_TRUE(Begin(*connection).IsEmpty());
  auto insert = connection->CreateCommand("INSERT INTO t VALUES(2, randomblob(100000))");
  const Common::Error error = RunCommand(*insert);
  EXPECT_EQ(Codes(error).front(), Data::kErrorCannotExecute);
  EXPECT_NE(Text(error).find("Error code: 13."), std::string::npos) << Text(error);
  EXPECT_GT(vfs.Failures(), 0);
  vfs.Heal();
  Rollback(*connection);
  EXPECT_EQ(Column(*connection, "SELECT v FROM t"), std::vector<std::string>{"kept"});
}

TEST_F(SqliteConnectionTest, AFailingCommitReachesTheHandler) {
  velrun_test::FaultyVfs vfs;
  auto database = MakeDatabase();
  auto connection = database->Open();
  Exec(*connection, "CREATE TABLE t(k)");
  ASSERT_TRUE(Begin(*connection).IsEmpty());
  Exec(*connection, "INSERT INTO t VALUES(1)");
  vfs.FailWrites(velrun_test::FaultyVfs::kMainDb);
  Completion done;
  EXPECT_EQ(connection->Commit(done), nullptr);
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(Codes(done.error).front(), Data::kErrorCannotExecute);
  EXPECT_NE(Text(done.error).find("Statement 'COMMIT'"), std::string::npos);
  vfs.Heal();
  // SQLite rolled the transaction back: the data is as before and the next transaction works.
  Rollback(*connection);
  EXPECT_EQ(Count(*connection, "t"), 0);
  ASSERT_TRUE(Begin(*connection).IsEmpty());
  Exec(*connection, "INSERT INTO t VALUES(2)");
  ASSERT_TRUE(Commit(*connection).IsEmpty());
  EXPECT_EQ(Count(*connection, "t"), 1);
}

}  // namespace
}  // namespace data_test
