// Store files against plain SQLite C API loops with the same PRAGMAs, interleaved in one run:
// - 10,000 one-row commits of two holders of one second-schema file (Begin, Begin, insert, Commit,
//   Commit through handles of the shared connection, over checkpointing, extensions, analysing, the
//   pool and the configuring decorator) against BEGIN, insert, COMMIT on one plain connection;
// - opening a new second-schema file and creating one store's schema, against the same statements
//   run by sqlite3_exec on a plain connection.
// Counters: milliseconds of wall-clock and of this thread's processor time per side, and their ratios
// (ours / plain); the processor-time ratio is the one to read on a loaded machine. Files go to
// $TMPDIR (or /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>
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
#include "dml/db/db_configuration.h"
#include "dml/db/open_store_database.h"

namespace {

using VelrunBench::BenchFile;
using VelrunBench::Check;

constexpr int kCommits = 10000;
constexpr int kOpens = 20;
const char kCreate[] = "CREATE TABLE t(k INTEGER, v TEXT)";
const char kInsert[] = "INSERT INTO t VALUES(@k, @v)";

struct Times {
  double wall_ms = 0;
  double cpu_ms = 0;
  Times& operator+=(const Times& other) {
    wall_ms += other.wall_ms;
    cpu_ms += other.cpu_ms;
    return *this;
  }
};

// Wall-clock and thread processor time from construction to Stop.
class Stopwatch {
 public:
  Stopwatch() : wall_(std::chrono::steady_clock::now()), cpu_(ThreadCpuMs()) {}
  Times Stop() const {
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_).count(),
            ThreadCpuMs() - cpu_};
  }

 private:
  static double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  std::chrono::steady_clock::time_point wall_;
  double cpu_;
};

void Exec(sqlite3* db, const std::string& sql) { Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }

const char* const kPragmas =
    "PRAGMA case_sensitive_like=1; PRAGMA page_size = 4096; PRAGMA journal_mode=WAL; "
    "PRAGMA wal_autocheckpoint = 5000; PRAGMA wal_checkpoint(RESTART); PRAGMA synchronous = NORMAL;";

char g_text[32];
const char* TextOf(int i) {
  std::snprintf(g_text, sizeof(g_text), "value %08d", i);
  return g_text;
}

// ---- one-row commits ----

Times PlainCommits(const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
        db);
  Exec(db, kPragmas);
  Exec(db, kCreate);
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "BEGIN TRANSACTION", -1, &begin, nullptr), db);
  Check(sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr), db);
  Check(sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr), db);
  const Stopwatch watch;
  for (int i = 0; i < kCommits; ++i) {
    Check(sqlite3_step(begin), db);
    sqlite3_reset(begin);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_text(insert, 2, TextOf(i), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
    Check(sqlite3_step(commit), db);
    sqlite3_reset(commit);
  }
  const Times times = watch.Stop();
  for (sqlite3_stmt* s : {begin, commit, insert}) sqlite3_finalize(s);
  sqlite3_close(db);
  return times;
}

class Outcome : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    if (result) throw std::runtime_error(Common::ToUtf8(Common::Error::ToText(result)));
  }
};

Times OursCommits(const std::string& path) {
  std::unique_ptr<Data::Database> db =
      Dml::OpenStoreDatabase(Common::FromUtf8(path), std::make_shared<Dml::SqliteConfiguration>());
  std::unique_ptr<Data::Connection> writer = db->Open();
  std::unique_ptr<Data::Connection> other = db->Open();
  Outcome outcome;
  writer->CreateCommand(kCreate)->Execute(outcome);
  writer->Commands().Define("Insert", kInsert);
  const Stopwatch watch;
  for (int i = 0; i < kCommits; ++i) {
    other->Begin(outcome);
    writer->Begin(outcome);
    std::shared_ptr<Data::Command> insert = writer->Commands().Command("Insert");
    insert->BindInt64(1, i);
    insert->BindString(2, TextOf(i));
    insert->Execute(outcome);
    writer->Commit(outcome);
    other->Commit(outcome);
  }
  const Times times = watch.Stop();
  writer.reset();
  other.reset();
  return times;
}

void Report(benchmark::State& state, const Times& ours, const Times& plain) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours.wall_ms / n;
  state.counters["plain_ms"] = plain.wall_ms / n;
  state.counters["ratio"] = ours.wall_ms / plain.wall_ms;
  state.counters["ours_cpu_ms"] = ours.cpu_ms / n;
  state.counters["plain_cpu_ms"] = plain.cpu_ms / n;
  state.counters["cpu_ratio"] = ours.cpu_ms / plain.cpu_ms;
}

void BM_SharedOneRowCommits(benchmark::State& state) {
  Times ours, plain;
  bool ours_first = false;
  for (auto _ : state) {
    if (ours_first) ours += OursCommits(BenchFile("ours-commits.db3").path());
    plain += PlainCommits(BenchFile("plain-commits.db3").path());
    if (!ours_first) ours += OursCommits(BenchFile("ours-commits.db3").path());
    ours_first = !ours_first;
  }
  Report(state, ours, plain);
}
BENCHMARK(BM_SharedOneRowCommits)->Iterations(4)->Unit(benchmark::kMillisecond);

// ---- opening a new file with one store ----

Times PlainOpenAndSchema(const std::string& path, const std::string& schema) {
  const Stopwatch watch;
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
        db);
  Exec(db, kPragmas);
  Exec(db, schema);
  sqlite3_close(db);
  return watch.Stop();
}

Times OursOpenAndSchema(const std::string& path) {
  const Stopwatch watch;
  auto configuration = std::make_shared<Dml::SqliteConfiguration>();
  std::unique_ptr<Data::Database> db = Dml::OpenStoreDatabase(Common::FromUtf8(path), configuration);
  configuration->CreateSchema(*db->Open(), Dml::TableNames());
  db.reset();
  return watch.Stop();
}

// The statements a new file with the main store receives, as one script: read back from a file
// made by the store files themselves.
std::string SchemaScript() {
  BenchFile file("script.db3");
  OursOpenAndSchema(file.path());
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.path().c_str(), &db), db);
  std::string script = "BEGIN;";
  sqlite3_stmt* rows = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'Builtin%'",
                           -1, &rows, nullptr),
        db);
  while (sqlite3_step(rows) == SQLITE_ROW) script += reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)) + std::string(";");
  sqlite3_finalize(rows);
  sqlite3_close(db);
  script += "CREATE TABLE BuiltinPredicate (ID INTEGER, Predicate nvarchar(250));";
  script += "CREATE TABLE BuiltinIndexedPredicate (Predicate nvarchar(250));";
  int id = 0;
  for (const char* predicate : Dml::BuiltinPredicates) {
    ++id;
    script += "INSERT INTO BuiltinPredicate VALUES(" + std::to_string(id) + ", '" + predicate + "');";
    script += "INSERT INTO BuiltinIndexedPredicate VALUES('" + std::string(predicate) + "');";
  }
  script += "INSERT INTO Predicate SELECT * FROM BuiltinPredicate;";
  script += "INSERT INTO IndexedPredicate SELECT DISTINCT Predicate FROM BuiltinIndexedPredicate;";
  script += "INSERT INTO Info VALUES('version', 20000), ('personal_filter_applied', '0');";
  return script + "COMMIT;";
}

void BM_OpenNewFileWithOneStore(benchmark::State& state) {
  const std::string script = SchemaScript();
  Times ours, plain;
  for (auto _ : state) {
    for (int i = 0; i < kOpens; ++i) {
      const std::string name = std::to_string(i) + ".db3";
      ours += OursOpenAndSchema(BenchFile("ours-open-" + name).path());
      plain += PlainOpenAndSchema(BenchFile("plain-open-" + name).path(), script);
    }
  }
  Report(state, ours, plain);
}
BENCHMARK(BM_OpenNewFileWithOneStore)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
