// The data layer against plain SQLite C API loops on the same kind of file, interleaved in one run:
// - 100,000 inserts in one transaction through a named registry command, then their read-back by
//   Read (ten times over), against prepared statements stepped by hand;
// - 10,000 one-row commits through the stores' decorators (checkpointing, extensions, analysing,
//   pool, a configuring decorator putting the file in WAL mode) against a plain WAL connection.
// Counters: milliseconds of each side and their ratio (ours / plain). Files go to $TMPDIR (or /tmp):
// point it at a disk to measure commits that wait for it, at a tmpfs to measure the layer alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_files.h"
#include "common/text.h"
#include "data/command_registry.h"
#include "data/database_cache.h"
#include "data/sqlite/analyzing.h"
#include "data/sqlite/checkpointing.h"
#include "data/sqlite/database.h"
#include "data/sqlite/extensions.h"
#include "data/sqlite/murmur.h"
#include "dml/server/trace_file_name.h"

namespace {

using VelrunBench::BenchFile;
using VelrunBench::Check;

constexpr int kInserts = 100000;
constexpr int kCommits = 10000;
// The read-back is short: it runs this many times, so that the load of the machine evens out.
constexpr int kReadPasses = 10;
const char kCreate[] = "CREATE TABLE t(k INTEGER, v TEXT)";
const char kInsert[] = "INSERT INTO t VALUES(?, ?)";
const char kSelect[] = "SELECT k, v FROM t";

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- plain SQLite ----

struct PlainDb {
  explicit PlainDb(const std::string& path) {
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr),
          db);
    sqlite3_busy_timeout(db, 60000);
  }
  ~PlainDb() { sqlite3_close(db); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    return statement;
  }
  void Run(sqlite3_stmt* statement) {
    Check(sqlite3_step(statement), db);
    sqlite3_reset(statement);
  }
  void Exec(const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
  sqlite3* db = nullptr;
};

char g_text[32];
const char* TextOf(int i) {
  std::snprintf(g_text, sizeof(g_text), "value %08d", i);
  return g_text;
}

void PlainInsertAndRead(const std::string& path, double& insert_ms, double& read_ms, int64_t& sum) {
  PlainDb plain(path);
  plain.Exec(kCreate);
  sqlite3_stmt* begin = plain.Prepare("BEGIN TRANSACTION");
  sqlite3_stmt* commit = plain.Prepare("COMMIT");
  sqlite3_stmt* insert = plain.Prepare(kInsert);
  Clock::time_point start = Clock::now();
  plain.Run(begin);
  for (int i = 0; i < kInserts; ++i) {
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_text(insert, 2, TextOf(i), -1, SQLITE_TRANSIENT);
    plain.Run(insert);
  }
  plain.Run(commit);
  insert_ms = MillisecondsSince(start);
  sqlite3_stmt* select = plain.Prepare(kSelect);
  start = Clock::now();
  sum = 0;
  for (int pass = 0; pass < kReadPasses; ++pass) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int64(select, 0);
      const unsigned char* text = sqlite3_column_text(select, 1);
      sum += sqlite3_column_bytes(select, 1) + (text != nullptr ? text[0] : 0);
    }
    sqlite3_reset(select);
  }
  read_ms = MillisecondsSince(start);
  for (sqlite3_stmt* s : {begin, commit, insert, select}) sqlite3_finalize(s);
}

// ---- the data layer ----

class BenchCommands : public Data::CommandSet {
 public:
  const char* Name() override { return "bench"; }
  void Register(Data::CommandRegistry& registry) override {
    registry.Define("Insert", kInsert);
    registry.Define("Select", kSelect);
  }
};

// The stores' handler: notes a failure, nothing else.
class Outcome : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    if (result) throw std::runtime_error(Common::ToUtf8(Common::Error::ToText(result)));
  }
};

class SumRecords : public Data::RecordHandler {
 public:
  void OnRecord(const Data::Record& record) override {
    sum += record.Int64(0);
    const std::pair<const uint8_t*, size_t> text = record.BlobData(1);
    sum += static_cast<int64_t>(text.second) + (text.first != nullptr ? text.first[0] : 0);
  }
  int64_t sum = 0;
};

void OursInsertAndRead(const std::string& path, double& insert_ms, double& read_ms, int64_t& sum) {
  Data::Sqlite::Database database(Common::FromUtf8(path), 1);
  // The set's statements are prepared when a connection opens: the table comes first.
  database.Open()->ExecuteScript(kCreate);
  database.AddCommandSet(std::make_shared<BenchCommands>());
  std::unique_ptr<Data::Connection> connection = database.Open();
  Outcome outcome;
  Clock::time_point start = Clock::now();
  connection->Begin(outcome);
  for (int i = 0; i < kInserts; ++i) {
    std::shared_ptr<Data::Command> insert = connection->Commands().Command("Insert");
    insert->BindInt64(1, i);
    insert->BindString(2, TextOf(i));
    insert->Execute(outcome);
  }
  connection->Commit(outcome);
  insert_ms = MillisecondsSince(start);
  SumRecords records;
  start = Clock::now();
  for (int pass = 0; pass < kReadPasses; ++pass) connection->Commands().Command("Select")->Read(records, outcome);
  read_ms = MillisecondsSince(start);
  sum = records.sum;
}

void BM_InsertAndReadBack(benchmark::State& state) {
  double ours_insert = 0, ours_read = 0, plain_insert = 0, plain_read = 0;
  bool ours_first = false;
  for (auto _ : state) {
    double insert_ms, read_ms;
    int64_t plain_sum = 0, ours_sum = 0;
    // The sides take turns at going first, so that neither always meets the warmer disk cache.
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == ours_first) {
        OursInsertAndRead(BenchFile("ours.db").path(), insert_ms, read_ms, ours_sum);
        ours_insert += insert_ms;
        ours_read += read_ms;
      } else {
        PlainInsertAndRead(BenchFile("plain.db").path(), insert_ms, read_ms, plain_sum);
        plain_insert += insert_ms;
        plain_read += read_ms;
      }
    }
    ours_first = !ours_first;
    if (plain_sum != ours_sum) state.SkipWithError("the two sides read different rows");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_insert_ms"] = ours_insert / n;
  state.counters["plain_insert_ms"] = plain_insert / n;
  state.counters["insert_ratio"] = ours_insert / plain_insert;
  state.counters["ours_read_ms"] = ours_read / n;
  state.counters["plain_read_ms"] = plain_read / n;
  state.counters["read_ratio"] = ours_read / plain_read;
}
BENCHMARK(BM_InsertAndReadBack)->Iterations(6)->Unit(benchmark::kMillisecond);

// ---- one-row commits in WAL mode ----

class WalConfigurator : public Data::ConnectionDecorator {
 public:
  std::unique_ptr<Data::Connection> Decorate(std::unique_ptr<Data::Connection> connection) override {
    connection->ExecuteScript("PRAGMA journal_mode=WAL;");
    return connection;
  }
};

double PlainCommits(const std::string& path) {
  PlainDb plain(path);
  plain.Exec("PRAGMA journal_mode=WAL");
  plain.Exec(kCreate);
  sqlite3_stmt* begin = plain.Prepare("BEGIN TRANSACTION");
  sqlite3_stmt* commit = plain.Prepare("COMMIT");
  sqlite3_stmt* insert = plain.Prepare(kInsert);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kCommits; ++i) {
    plain.Run(begin);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_text(insert, 2, TextOf(i), -1, SQLITE_TRANSIENT);
    plain.Run(insert);
    plain.Run(commit);
  }
  const double ms = MillisecondsSince(start);
  for (sqlite3_stmt* s : {begin, commit, insert}) sqlite3_finalize(s);
  return ms;
}

double OursCommits(const std::string& path) {
  Data::Sqlite::Database sqlite(Common::FromUtf8(path), 1);
  sqlite.Open()->ExecuteScript(std::string("PRAGMA journal_mode=WAL;") + kCreate);
  sqlite.AddCommandSet(std::make_shared<BenchCommands>());
  WalConfigurator wal;
  Data::DecoratingDatabase configured(sqlite, wal);
  Data::DatabaseCache pool(configured);
  auto analyzing = std::make_unique<Data::Sqlite::AnalyzingDatabase>(
      std::make_unique<Data::DelegatingDatabase>(static_cast<Data::Database&>(pool)));
  auto extensions = std::make_unique<Data::Sqlite::ExtensionsCollection>(std::move(analyzing));
  extensions->AddFunction("murmur", &Data::Sqlite::MurmurFunction);
  Data::Sqlite::CheckpointSettings settings;
  settings.log_name = [] { return Dml::MakeUniqueTraceFileName(u"wal-checkpoint", u".log", u""); };
  Data::Sqlite::CheckpointingDatabase database(std::move(extensions), std::move(settings));
  Outcome outcome;
  std::unique_ptr<Data::Connection> connection = database.Open();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kCommits; ++i) {
    connection->Begin(outcome);
    std::shared_ptr<Data::Command> insert = connection->Commands().Command("Insert");
    insert->BindInt64(1, i);
    insert->BindString(2, TextOf(i));
    insert->Execute(outcome);
    connection->Commit(outcome);
  }
  const double ms = MillisecondsSince(start);
  connection.reset();
  return ms;
}

void BM_OneRowCommitsWal(benchmark::State& state) {
  double ours = 0, plain = 0;
  bool ours_first = false;
  for (auto _ : state) {
    if (ours_first) ours += OursCommits(BenchFile("ours-wal.db").path());
    plain += PlainCommits(BenchFile("plain-wal.db").path());
    if (!ours_first) ours += OursCommits(BenchFile("ours-wal.db").path());
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["plain_ms"] = plain / n;
  state.counters["ratio"] = ours / plain;
}
BENCHMARK(BM_OneRowCommitsWal)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
