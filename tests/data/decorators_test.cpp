// Database decorators: delegation, decoration of every new connection, and the connection pool.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "data/database_cache.h"
#include "data/delegating.h"
#include "data/errors.h"
#include "data_fixtures.h"

namespace data_test {
namespace {

// Configures each connection with a statement and counts them.
class Configurator : public Data::ConnectionDecorator {
 public:
  std::unique_ptr<Data::Connection> Decorate(std::unique_ptr<Data::Connection> connection) override {
    ++decorated;
    Exec(*connection, "PRAGMA journal_mode=WAL");
    Exec(*connection, "PRAGMA synchronous=OFF");
    return connection;
  }
  std::atomic<int> decorated{0};
};

class DecoratorTest : public DatabaseTest {};

TEST_F(DecoratorTest, DecoratingDatabaseHandsEveryConnectionToItsDecorator) {
  Configurator borrowed;
  Data::DecoratingDatabase database(MakeDatabase(), borrowed);
  EXPECT_EQ(Common::ToUtf8(database.Name()), Path());
  auto connection = database.Open();
  database.Open();
  EXPECT_EQ(borrowed.decorated, 2);
  EXPECT_EQ(Column(*connection, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});

  auto owned = std::make_unique<Configurator>();
  Configurator* seen = owned.get();
  Data::DecoratingDatabase owning(MakeDatabase("other.db"), std::move(owned));
  owning.Open();
  EXPECT_EQ(seen->decorated, 1);
}

TEST_F(DecoratorTest, APooledConnectionIsReusedLastInFirstOut) {
  auto sqlite = MakeDatabase();
  Data::DatabaseCache cache(*sqlite);
  sqlite3* first_handle;
  sqlite3* second_handle;
  {
    auto first = cache.Open();
    auto second = cache.Open();
    first_handle = first->NativeHandle();
    second_handle = second->NativeHandle();
    EXPECT_NE(first_handle, second_handle);
    EXPECT_EQ(Codes(Thrown([&] { first->ExecuteScript("SELECT 1;"); })),
              (std::vector<uint32_t>{Data::kErrorNotFound}));
    second.reset();  // returned first
  }
  EXPECT_EQ(cache.IdleCount(), 2u);
  auto again = cache.Open();
  EXPECT_EQ(again->NativeHandle(), first_handle);
  auto and_again = cache.Open();
  EXPECT_EQ(and_again->NativeHandle(), second_handle);
  EXPECT_EQ(cache.IdleCount(), 0u);
}

TEST_F(DecoratorTest, AConnectionGivenBackMidTransactionReachesTheNextUserClean) {
  auto sqlite = MakeDatabase();
  Data::DatabaseCache cache(*sqlite);
  {
    auto setup = cache.Open();
    Exec(*setup, "CREATE TABLE t(k)");
  }
  {
    auto abandoned = cache.Open();
    ASSERT_TRUE(Begin(*abandoned).IsEmpty());
    Exec(*abandoned, "INSERT INTO t VALUES(1)");
  }
  auto next = cache.Open();
  ASSERT_EQ(cache.IdleCount(), 0u);
  ASSERT_TRUE(Begin(*next).IsEmpty());
  Exec(*next, "INSERT INTO t VALUES(2)");
  ASSERT_TRUE(Commit(*next).IsEmpty());
  EXPECT_EQ(Column(*next, "SELECT k FROM t"), std::vector<std::string>{"2"});
}

TEST_F(DecoratorTest, ClosedConnectionsAreDropped) {
  auto sqlite = MakeDatabase();
  Data::DatabaseCache cache(*sqlite);
  {
    auto closed = cache.Open();
    closed->Close();
    EXPECT_EQ(closed->NativeHandle(), nullptr);
  }
  EXPECT_EQ(cache.IdleCount(), 0u);
  EXPECT_NE(cache.Open()->NativeHandle(), nullptr);
}

TEST_F(DecoratorTest, APoolServesEightThreads) {
  auto sqlite = MakeDatabase();
  Configurator wal;
  Data::DecoratingDatabase configured(*sqlite, wal);
  Data::DatabaseCache cache(configured);
  {
    auto setup = cache.Open();
    Exec(*setup, "CREATE TABLE t(thread, i)");
  }
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto connection = cache.Open();
        auto insert = connection->CreateCommand("INSERT INTO t VALUES(?, ?)");
        insert->BindInt32(1, t);
        insert->BindInt32(2, i);
        // Every fourth round abandons its transaction; the pool must roll it back.
        if (Begin(*connection) || RunCommand(*insert)) ++failures;
        if (i % 4 != 3 && Commit(*connection)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(wal.decorated, kThreads);
  EXPECT_EQ(Count(*cache.Open(), "t"), kThreads * kRounds * 3 / 4);
}

}  // namespace
}  // namespace data_test
