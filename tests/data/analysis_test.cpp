// The SQL function "murmur" and its hash in code, the extensions decorator, and the analysing
// decorator's counted commits.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "data/sqlite/analyzing.h"
#include "data/sqlite/extensions.h"
#include "data/sqlite/murmur.h"
#include "data_fixtures.h"
#include "support/trace_capture.h"

namespace data_test {
namespace {

using Data::Sqlite::Murmur3Hash;

uint32_t Unsigned(const std::string& bytes) {
  return static_cast<uint32_t>(Murmur3Hash(bytes.data(), bytes.size()));
}

TEST(MurmurTest, KnownHashes) {
  EXPECT_EQ(Unsigned(""), 1364076727u);
  EXPECT_EQ(Unsigned("a"), 0x588ADCE8u);
  EXPECT_EQ(Unsigned("abc"), 2859854335u);
  EXPECT_EQ(Murmur3Hash("abc", 3), -1435112961);
  EXPECT_EQ(Unsigned("\xc3\xa9"), 3927689336u);
  EXPECT_EQ(Unsigned("hello"), 0xBB4ABCADu);
}

class MurmurSqlTest : public DatabaseTest {
 protected:
  void SetUp() override {
    auto extensions = std::make_unique<Data::Sqlite::ExtensionsCollection>(MakeDatabase());
    extensions->AddFunction("murmur", &Data::Sqlite::MurmurFunction);
    database_ = std::move(extensions);
    connection_ = database_->Open();
  }

  int64_t Hash(const std::string& sql_value) {
    int64_t hash = -1;
    auto query = connection_->CreateCommand("SELECT murmur(" + sql_value + ")");
    EXPECT_TRUE(ReadRows(*query, [&](const Data::Record& r) { hash = r.Int64(0); }).IsEmpty());
    return hash;
  }

  std::unique_ptr<Data::Database> database_;
  std::unique_ptr<Data::Connection> connection_;
};

TEST_F(MurmurSqlTest, SqlAgreesWithTheCode) {
  struct Case {
    std::string sql;
    std::string bytes;
  };
  for (const Case& c : std::vector<Case>{{"''", ""},
                                         {"'abc'", "abc"},
                                         {"x'616263'", "abc"},
                                         {"'\xc3\xa9'", "\xc3\xa9"},
                                         {"x'c3a9'", "\xc3\xa9"},
                                         {"NULL", ""},
                                         {"42", "42"},
                                         {"-1.5", "-1.5"},
                                         {"'" + std::string(1000, 'z') + "'", std::string(1000, 'z')}}) {
    SCOPED_TRACE(c.sql.substr(0, 20));
    const int32_t code = Murmur3Hash(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(Hash(c.sql), code < 0 ? int64_t{code} + (int64_t{1} << 32) : int64_t{code});
  }
  EXPECT_EQ(Hash("'abc'"), 2859854335);
}

TEST_F(MurmurSqlTest, OneArgumentOnly) {
  // SQL refuses two arguments when preparing; the callback itself answers NULL.
  EXPECT_EQ(Codes(Thrown([&] { connection_->CreateCommand("SELECT murmur(1, 2)"); })).front(),
            Data::kErrorCannotPrepare);
  sqlite3* handle = connection_->NativeHandle();
  ASSERT_EQ(sqlite3_create_function(handle, "murmur_any", -1, SQLITE_UTF8, nullptr, &Data::Sqlite::MurmurFunction,
                                    nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(Column(*connection_, "SELECT murmur_any('a', 'b') IS NULL, murmur_any() IS NULL"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(Column(*connection_, "SELECT murmur_any()"), std::vector<std::string>{"NULL"});
}

// Collects the SQL texts a connection runs.
int CollectStatements(unsigned, void* context, void* statement, void*) {
  // SQLite's own reloading of the statistics is not ours.
  const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (sql.rfind("SELECT tbl,idx,stat", 0) != 0) static_cast<std::vector<std::string>*>(context)->push_back(sql);
  return 0;
}

int DenyAnalyze(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ANALYZE ? SQLITE_DENY : SQLITE_OK;
}

class AnalyzingTest : public DatabaseTest {
 protected:
  void SetUp() override {
    database_ = std::make_unique<Data::Sqlite::AnalyzingDatabase>(MakeDatabase());
    connection_ = database_->Open();
    Exec(*connection_, "CREATE TABLE t(k INTEGER PRIMARY KEY, v)");
    Exec(*connection_, "CREATE INDEX tv ON t(v)");
    Exec(*connection_, "INSERT INTO t VALUES(1, 'a')");
    sqlite3_trace_v2(connection_->NativeHandle(), SQLITE_TRACE_STMT, &CollectStatements, &statements_);
  }

  // Runs `count` empty transactions and answers the result of the last commit.
  Common::Error Commits(uint32_t count) {
    Common::Error last;
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_TRUE(Begin(*connection_).IsEmpty());
      last = Commit(*connection_);
    }
    return last;
  }

  size_t Analyses() const {
    size_t count = 0;
    for (const std::string& sql : statements_)
      if (sql.rfind("analyze", 0) == 0) ++count;
    return count;
  }

  std::unique_ptr<Data::Database> database_;
  std::unique_ptr<Data::Connection> connection_;
  std::vector<std::string> statements_;
};

TEST_F(AnalyzingTest, EveryHundredThousandthCommitAnalyses) {
  const uint32_t period = Data::Sqlite::AnalyzingConnection::kCommitsPerAnalysis;
  ASSERT_TRUE(Commits(period - 1).IsEmpty());
  // Rollbacks are not counted.
  ASSERT_TRUE(Begin(*connection_).IsEmpty());
  ASSERT_TRUE(Rollback(*connection_).IsEmpty());
  EXPECT_EQ(Analyses(), 0u);
  statements_.clear();
  ASSERT_TRUE(Commits(1).IsEmpty());
  EXPECT_EQ(statements_, (std::vector<std::string>{"BEGIN IMMEDIATE TRANSACTION", "COMMIT", "analyze;", "analyze sqlite_master;"}));
  EXPECT_EQ(Column(*connection_, "SELECT count(*) > 0 FROM sqlite_stat1"), std::vector<std::string>{"1"});
  statements_.clear();
  ASSERT_TRUE(Commits(1).IsEmpty());
  EXPECT_EQ(Analyses(), 0u);
}

TEST_F(AnalyzingTest, AFailingAnalysisLeavesTheCommitsSuccess) {
  velrun_test::TraceCapture traces;
  sqlite3_set_authorizer(connection_->NativeHandle(), &DenyAnalyze, nullptr);
  ASSERT_TRUE(Commits(Data::Sqlite::AnalyzingConnection::kCommitsPerAnalysis).IsEmpty());
  const auto errors = traces.Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].first, 3);
  EXPECT_EQ(errors[0].second.GetCode(), Data::kErrorCannotPrepare);
}

TEST_F(AnalyzingTest, AFailingCounterCommitIsReportedAsItself) {
  // A commit outside a transaction fails; on the counted commit too, and then nothing is analysed.
  for (uint32_t i = 1; i < Data::Sqlite::AnalyzingConnection::kCommitsPerAnalysis; ++i)
    ASSERT_FALSE(Commit(*connection_).IsEmpty());
  statements_.clear();
  EXPECT_EQ(Codes(Commit(*connection_)).front(), Data::kErrorCannotExecute);
  EXPECT_EQ(Analyses(), 0u);
}

}  // namespace
}  // namespace data_test
