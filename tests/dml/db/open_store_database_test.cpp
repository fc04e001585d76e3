// Opening store files: directories, files that are no database, and one opener at a time for the
// second schema, within this process and across processes.
#include "dml/db/open_store_database.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "data/errors.h"
#include "dml/db/sql_statements.h"
#include "dml/db/store_file_fixtures.h"
#include "dml/db/store_file_lock.h"
#include "dml/dml_error.h"

extern char** environ;

namespace DmlTest {
namespace {

constexpr const char* kHoldEnv = "VELRUN_TEST_HOLD_STORE";
constexpr const char* kHoldV1Env = "VELRUN_TEST_HOLD_V1";

std::shared_ptr<Dml::DbConfiguration> V2() { return std::make_shared<Dml::SqliteConfiguration>(); }
std::shared_ptr<Dml::DbConfiguration> V1() { return std::make_shared<Dml::SqliteV1Configuration>(); }

Common::Error Innermost(Common::Error error) {
  while (!error.GetCause().IsEmpty()) error = error.GetCause();
  return error;
}

bool IsAlreadyOpen(const Common::Error& error, const std::string& path) {
  return error.GetCode() == Dml::ErrorCode::kGeneral &&
         error.GetText() == u"Store file '" + Common::FromUtf8(path) + u"' is already open.";
}

TEST(OpenStoreDatabase, CreatesMissingDirectoriesAndNamesTheFullPath) {
  TempDir dir;
  const std::string path = dir.at("a/b/c/store.db3");
  std::unique_ptr<Data::Database> db = Dml::OpenStoreDatabase(Common::FromUtf8(path), V2());
  EXPECT_TRUE(dir.exists("a/b/c/store.db3"));
  EXPECT_EQ(db->Name(), Common::FromUtf8(path));
  std::unique_ptr<Data::Connection> connection = db->Open();
  EXPECT_EQ(*Dml::QueryStrings(*connection, "SELECT Value FROM Info WHERE Key = 'version'"),
            Dml::StringSet{u"20000"});
  // A statement that yields no row.
  EXPECT_FALSE(Dml::QueryExists(*connection, "SELECT 1 FROM Info WHERE Key = 'none'"));
}

TEST(OpenStoreDatabase, FilesThatAreNoDatabaseFailWithSqlitesCode) {
  TempDir dir;
  // A whole V2 file cut after its first page, and a file of text.
  {
    std::unique_ptr<Data::Database> db = Dml::OpenStoreDatabase(Common::FromUtf8(dir.at("cut.db3")), V2());
    std::unique_ptr<Data::Connection> connection = db->Open();
    V2()->CreateSchema(*connection, Dml::TableNames());
  }
  ASSERT_EQ(::truncate(dir.at("cut.db3").c_str(), 4096), 0);
  dir.write("text.db3", std::string(8192, 'x'));
  struct Case {
    const char* file;
    std::shared_ptr<Dml::DbConfiguration> configuration;
  } cases[] = {{"cut.db3", V2()}, {"text.db3", V2()}, {"text.db3", V1()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string before = dir.read(c.file);
    const Common::Error error =
        Thrown([&] { Dml::OpenStoreDatabase(Common::FromUtf8(dir.at(c.file)), c.configuration); });
    ASSERT_FALSE(error.IsEmpty());
    EXPECT_EQ(Common::ErrorCodeModule(error.GetCode()), 0x0129u) << ErrorText(error);
    const uint32_t sqlite_code = Innermost(error).GetCode() & 0xFF;
    EXPECT_TRUE(sqlite_code == SQLITE_NOTADB || sqlite_code == SQLITE_CORRUPT) << ErrorText(error);
    EXPECT_EQ(dir.read(c.file), before);
  }
}

TEST(OpenStoreDatabase, ASecondOpenerOfAV2FileFailsUntilTheFirstIsGone) {
  TempDir dir;
  const std::string path = dir.at("one.db3");
  std::unique_ptr<Data::Database> first = Dml::OpenStoreDatabase(Common::FromUtf8(path), V2());
  const std::string main_before = dir.read("one.db3");
  const std::string log_before = dir.read("one.db3-wal");
  for (const auto& configuration : {V2(), std::shared_ptr<Dml::DbConfiguration>(new Dml::LargeSqliteDbConfiguration)}) {
    const Common::Error error = Thrown([&] { Dml::OpenStoreDatabase(Common::FromUtf8(path), configuration); });
    EXPECT_TRUE(IsAlreadyOpen(error, path)) << ErrorText(error);
  }
  EXPECT_EQ(dir.read("one.db3"), main_before);
  EXPECT_EQ(dir.read("one.db3-wal"), log_before);
  first.reset();
  EXPECT_NE(Dml::OpenStoreDatabase(Common::FromUtf8(path), V2()), nullptr);
}

TEST(OpenStoreDatabase, AV2FileOpensOnceWhateverItsName) {
  TempDir dir;
  const std::string path = dir.at("one.db3");
  std::unique_ptr<Data::Database> first = Dml::OpenStoreDatabase(Common::FromUtf8(path), V2());
  ASSERT_EQ(::link(path.c_str(), dir.at("hard.db3").c_str()), 0);
  ASSERT_EQ(::symlink(path.c_str(), dir.at("soft.db3").c_str()), 0);
  for (const std::string& name : {dir.at("hard.db3"), dir.at("soft.db3"), dir.at("./one.db3")}) {
    SCOPED_TRACE(name);
    const Common::Error error = Thrown([&] { Dml::OpenStoreDatabase(Common::FromUtf8(name), V2()); });
    EXPECT_EQ(error.GetCode(), Dml::ErrorCode::kGeneral);
    EXPECT_NE(ErrorText(error).find("is already open."), std::string::npos) << ErrorText(error);
  }
  // The refused openers dropped none of the first one's locks: another connection still waits for
  // its write transaction.
  std::unique_ptr<Data::Connection> connection = first->Open();
  Dml::BeginTransaction(*connection);
  Dml::ExecuteSql(*connection, "INSERT INTO Info VALUES('held', '1')");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.at("hard.db3").c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
  sqlite3_close(other);
  Dml::RollbackTransaction(*connection);
  connection.reset();
  first.reset();
  EXPECT_NE(Dml::OpenStoreDatabase(Common::FromUtf8(dir.at("hard.db3")), V2()), nullptr);
}

TEST(OpenStoreDatabase, AV1FileOpensTwice) {
  TempDir dir;
  const Common::WString path = Common::FromUtf8(dir.at("v1.db3"));
  std::unique_ptr<Data::Database> first = Dml::OpenStoreDatabase(path, V1());
  std::unique_ptr<Data::Database> second = Dml::OpenStoreDatabase(path, V1());
}

// SQLite names the log after the name: a second name of an open first-schema file would give it a
// second log. Names SQLite resolves to one (symbolic links, dot segments) share the file.
TEST(OpenStoreDatabase, AV1FileOpensUnderOneNameAtATime) {
  TempDir dir;
  const std::string path = dir.at("v1.db3");
  std::unique_ptr<Data::Database> first = Dml::OpenStoreDatabase(Common::FromUtf8(path), V1());
  ASSERT_EQ(::link(path.c_str(), dir.at("hard.db3").c_str()), 0);
  ASSERT_EQ(::symlink(path.c_str(), dir.at("soft.db3").c_str()), 0);
  std::unique_ptr<Data::Database> soft = Dml::OpenStoreDatabase(Common::FromUtf8(dir.at("soft.db3")), V1());
  std::unique_ptr<Data::Database> dotted = Dml::OpenStoreDatabase(Common::FromUtf8(dir.at("./v1.db3")), V1());
  for (const auto& configuration : {V1(), V2()}) {
    const Common::Error error =
        Thrown([&] { Dml::OpenStoreDatabase(Common::FromUtf8(dir.at("hard.db3")), configuration); });
    EXPECT_TRUE(IsAlreadyOpen(error, dir.at("hard.db3"))) << ErrorText(error);
  }
  EXPECT_FALSE(dir.exists("hard.db3-wal"));
  // The refused opener dropped none of the openers' locks.
  std::unique_ptr<Data::Connection> connection = first->Open();
  Dml::BeginTransaction(*connection);
  Dml::ExecuteSql(*connection, "INSERT INTO Info VALUES('held', '1')");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 0);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
  sqlite3_close(other);
  Dml::CommitTransaction(*connection);
  connection.reset();
  // The claim lasts while any opener of the name does.
  first.reset();
  soft.reset();
  EXPECT_TRUE(IsAlreadyOpen(Thrown([&] { Dml::OpenStoreDatabase(Common::FromUtf8(dir.at("hard.db3")), V1()); }),
                            dir.at("hard.db3")));
  dotted.reset();
  EXPECT_NE(Dml::OpenStoreDatabase(Common::FromUtf8(dir.at("hard.db3")), V1()), nullptr);
}

// Run by the next test in a process of its own: opens the store file named by the environment,
// says so with a file next to it and waits to be killed.
TEST(StoreFileHolder, HoldsTheStoreFileNamedByTheEnvironment) {
  const char* path = std::getenv(kHoldEnv);
  if (path == nullptr) GTEST_SKIP() << "started by OpenStoreDatabase.AnotherProcessHoldingTheFile";
  std::unique_ptr<Data::Database> db =
      Dml::OpenStoreDatabase(Common::FromUtf8(path), std::getenv(kHoldV1Env) != nullptr ? V1() : V2());
  RawFile(std::string(path) + ".ready");
  std::this_thread::sleep_for(std::chrono::minutes(5));
}

// Starts this test program holding the store file `path` (of the first schema with `v1`) until it is
// killed; returns its process id once it holds the file, or 0 when it ended first.
pid_t StartHolder(TempDir& dir, const std::string& name, bool v1) {
  const std::string path = dir.at(name);
  const std::string hold = std::string(kHoldEnv) + "=" + path;
  const std::string hold_v1 = std::string(kHoldV1Env) + "=1";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(hold.c_str()));
  if (v1) env.push_back(const_cast<char*>(hold_v1.c_str()));
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=StoreFileHolder.HoldsTheStoreFileNamedByTheEnvironment";
  char* argv[] = {&self[0], &filter[0], nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 0;
  // Waits for the child to hold the file (or to end).
  int status = 0;
  while (!dir.exists(name + ".ready")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(child, &status, WNOHANG) == child) return 0;
  }
  return child;
}

TEST(OpenStoreDatabase, AnotherProcessHoldingTheFileKeepsItUntilKilled) {
  TempDir dir;
  const std::string path = dir.at("held.db3");
  const pid_t child = StartHolder(dir, "held.db3", false);
  ASSERT_NE(child, 0) << "the holder ended";
  int status = 0;
  const Common::Error error = Thrown([&] { Dml::OpenStoreDatabase(Common::FromUtf8(path), V2()); });
  EXPECT_TRUE(IsAlreadyOpen(error, path)) << ErrorText(error);

  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::unique_ptr<Data::Database> db = Dml::OpenStoreDatabase(Common::FromUtf8(path), V2());
  std::unique_ptr<Data::Connection> connection = db->Open();
  EXPECT_TRUE(Dml::QueryExists(*connection, "SELECT 1 FROM Info"));
}

TEST(OpenStoreDatabase, AnotherProcessHoldingAV1FileSharesItUnderItsNameOnly) {
  TempDir dir;
  const std::string path = dir.at("held.db3");
  const pid_t child = StartHolder(dir, "held.db3", true);
  ASSERT_NE(child, 0) << "the holder ended";
  ASSERT_EQ(::link(path.c_str(), dir.at("hard.db3").c_str()), 0);
  for (const auto& configuration : {V1(), V2()}) {
    const Common::Error error =
        Thrown([&] { Dml::OpenStoreDatabase(Common::FromUtf8(dir.at("hard.db3")), configuration); });
    EXPECT_TRUE(IsAlreadyOpen(error, dir.at("hard.db3"))) << ErrorText(error);
  }
  EXPECT_FALSE(dir.exists("hard.db3-wal"));
  {
    // The holder's name opens and writes at once.
    std::unique_ptr<Data::Database> db = Dml::OpenStoreDatabase(Common::FromUtf8(path), V1());
    std::unique_ptr<Data::Connection> connection = db->Open();
    Dml::BeginTransaction(*connection);
    Dml::ExecuteSql(*connection, "INSERT INTO Info VALUES('written', '1')");
    Dml::CommitTransaction(*connection);
    EXPECT_TRUE(Dml::QueryExists(*connection, "SELECT 1 FROM Info WHERE Key = 'written'"));
  }
  int status = 0;
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_NE(Dml::OpenStoreDatabase(Common::FromUtf8(dir.at("hard.db3")), V1()), nullptr);
}

TEST(StoreFileLock, FailsClearlyWhereTheSideFileCannotBeMade) {
  const Common::Error error = Thrown([] { Dml::StoreFileLock::Acquire(u"/proc/velrun-none/store.db3"); });
  EXPECT_EQ(error.GetText(), u"Store file '/proc/velrun-none/store.db3' cannot be locked.");
  EXPECT_FALSE(error.GetCause().IsEmpty());
}

}  // namespace
}  // namespace DmlTest
