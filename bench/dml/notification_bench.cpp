// What a change notification costs: one local Dml database over a second-schema SQLite file in a
// temporary folder (VELRUN_BENCH_STORE names another descriptor, "in-memory://" for instance; the
// label shows the scheme, and a failure ends the run with its error). A subscriber
// of one class ({Is: "BenchItem"}) reads its news in a loop (ReadNewsCyclic) while the benchmark's
// thread commits 100,000 single-object changes through the database's editor, each its own
// Register (the first half) or Update (the second half). The clock runs from the first commit until
// the subscriber has been handed the last change.
//
// Counters: notifications per second (the core's one notification thread delivers them all: the
// rate of one core), process CPU time per notification in microseconds, the committing thread's
// own CPU time per change (writer_cpu_us_per_change: where the notification thread keeps pace, it
// bounds the rate), SQLite's own commit rate on
// a file in the same folder (a plain C API loop of one-row transactions with the store's PRAGMAs:
// WAL, synchronous NORMAL, 4096-byte pages), and ratio = notifications per second / SQLite's
// commits per second. On the default "sqlite-v2://" file also the same-rows floor: the rows the
// store wrote (a Register is some thirty log pages, an Update seven or eight) written again by the
// plain C API, one commit per change (dml_tuple_floor, built beside this program, on the run's file:
// N/2 creates, then an update of each), and same_rows_ratio = notifications per second / that
// floor's commits per second. Second run: the same with "ReentrantNotifications". Third run: eight
// subscribers of the same class, each handed every change (the clock stops when the last one has
// them all): what a further subscriber costs is (cpu_us_per_notification of 8 - that of 1) / 7.
// VELRUN_BENCH_CORE_ONLY=1 leaves the SQLite loops out (for profiling the core alone);
// VELRUN_BENCH_THREADS=1 prints each run's switches and CPU per change of every thread (which
// threads a commit wakes) to standard error.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_counts.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "bench_files.h"
#include "common/text.h"
#include "dml/client/actions/dml_actions.h"
#include "dml/object_key.h"
#include "dml/server/local_database.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

constexpr uint32_t kChanges = 100000;

using Clock = std::chrono::steady_clock;
using Unit = std::unique_ptr<Por::Construction::Unit>;
using Shared = std::shared_ptr<const Por::View::Unit>;

Por::Construction::InMemoryUnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

double CpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

Common::Error RunSync(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  return Async::ExecuteSync(action);
}

void Check(const Common::Error& error) {
  if (error) throw error;
}

// A folder of this run under $TMPDIR (else /tmp), removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && dir[0] == '/' ? dir : "/tmp") + "/velrun-notify-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// {"ID": Guid(n) ["PrimaryKey"], "Name": "item n", "v": DWord(v)}, an "BenchItem".
Unit MakeItem(uint32_t n, uint32_t v) {
  Unit item = F().CreateComposite();
  Common::Guid id{};
  id.data1 = n;
  id.data3 = 0x4000;
  Unit key = F().CreateGuid(id);
  Por::Util::AddFlagTrait(*key, "PrimaryKey", F());
  Por::Util::AddProperty(*item, "ID", std::move(key), F());
  Por::Util::AddProperty(*item, "Name", F().CreateString(Common::WidenBytes("item " + std::to_string(n))), F());
  Por::Util::AddProperty(*item, "v", F().CreateDWord(v), F());
  Por::Util::AddTrait(*item, "Is", F().CreateString(u"BenchItem"), F());
  return item;
}

// The writes, built before the clock runs: Registers of items 1..N/2, then an Update of each.
struct Writes {
  std::vector<Shared> created;
  std::vector<std::pair<Shared, Shared>> updates;  // key, packed diff
};

Writes MakeWrites() {
  Writes writes;
  for (uint32_t n = 1; n <= kChanges / 2; ++n) {
    Unit before = MakeItem(n, 0);
    Unit after = MakeItem(n, 1);
    writes.updates.emplace_back(Shared(Por::Util::CopyUnit(Dml::GetObjectKey(*before), F())),
                                Shared(Por::Util::CreatePackedDiff(*before, *after, F())));
    writes.created.push_back(Shared(std::move(before)));
  }
  return writes;
}

// Counts the changes handed over and wakes the waiting thread at the target.
class CountingReader : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit&) override {}
  void OnCreated(const Por::View::Unit&) override { Count(); }
  void OnUpdated(const Por::View::Unit&, const Por::View::Unit&) override { Count(); }
  void OnDeleted(const Por::View::Unit&) override { Count(); }

  // The time the last change arrived.
  Clock::time_point WaitFor(uint32_t target) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return count_ >= target; });
    return last_;
  }

 private:
  void Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++count_ == kChanges) {
      last_ = Clock::now();
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable done_;
  uint32_t count_ = 0;
  Clock::time_point last_;
};

struct Run {
  double seconds;
  double cpu;
  double writer_cpu;  // of the committing thread alone
};

Run RunCore(const Writes& writes, const Common::WString& descriptor, bool reentrant, int subscribers) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(descriptor, F());
  Unit pattern = F().CreateComposite();
  Por::Util::AddTrait(*pattern, "Is", F().CreateString(u"BenchItem"), F());
  Unit options = F().CreateComposite();
  if (reentrant) Por::Util::AddProperty(*options, "ReentrantNotifications", F().CreateBoolean(true), F());
  const Dml::ViewSpec spec(Shared(std::move(pattern)), Shared(std::move(options)));
  struct Subscriber {
    CountingReader reader;
    std::unique_ptr<Dml::Subscription> subscription;
    std::unique_ptr<Dml::Actions::ReadNewsCyclic> news;
    Async::WaitingHandler read_end{false};
    std::shared_ptr<Async::Job> reading;
  };
  std::vector<std::unique_ptr<Subscriber>> all;
  for (int i = 0; i < subscribers; ++i) {
    auto s = std::make_unique<Subscriber>();
    Check(RunSync([&](Async::ActionHandler& h) { return db.post_office->Subscribe(spec, s->reader, s->subscription, h); }));
    s->news = std::make_unique<Dml::Actions::ReadNewsCyclic>(*s->subscription, s->reader);
    s->reading = s->news->Execute(s->read_end);
    all.push_back(std::move(s));
  }

  const char* per_thread = std::getenv("VELRUN_BENCH_THREADS");
  const bool threads = per_thread != nullptr && per_thread[0] != '\0' && per_thread[0] != '0';
  const std::map<long, VelrunBench::ThreadCounts> threads_before =
      threads ? VelrunBench::OwnThreadCounts() : std::map<long, VelrunBench::ThreadCounts>();
  const Clock::time_point start = Clock::now();
  const double cpu = CpuSeconds();
  const double writer_cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (const Shared& item : writes.created) {
    Check(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(item, h); }));
  }
  for (const auto& update : writes.updates) {
    Check(RunSync([&](Async::ActionHandler& h) { return db.editor->Update(update.first, update.second, h); }));
  }
  const double writer_end = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  Clock::time_point last = start;
  for (const auto& s : all) last = std::max(last, s->reader.WaitFor(kChanges));
  const Run run{std::chrono::duration<double>(last - start).count(), CpuSeconds() - cpu, writer_end - writer_cpu};
  if (threads) {
    const std::string title = Common::ToUtf8(descriptor.substr(0, descriptor.find(u"://") + 3)) +
                              (reentrant ? " reentrant" : "") + ", " + std::to_string(subscribers) + " subscriber(s)";
    VelrunBench::PrintThreadCounts(title.c_str(), threads_before, VelrunBench::OwnThreadCounts(), kChanges);
  }
  for (const auto& s : all) {
    if (s->reading) s->reading->Cancel();
    s->read_end.Wait(0);
    s->reading.reset();
    s->subscription.reset();
  }
  return run;
}

// One-row transactions in a plain C API loop over a file with the store's PRAGMAs.
double RunSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  VelrunBench::Check(sqlite3_exec(db,
                                  "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                                  "CREATE TABLE t(id BLOB PRIMARY KEY, body BLOB);",
                                  nullptr, nullptr, nullptr),
                     db);
  sqlite3_stmt *begin, *insert, *commit;
  VelrunBench::Check(sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr), db);
  VelrunBench::Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr), db);
  VelrunBench::Check(sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr), db);
  const std::string body(64, 'x');
  const Clock::time_point start = Clock::now();
  for (uint32_t n = 1; n <= kChanges; ++n) {
    VelrunBench::Check(sqlite3_step(begin), db);
    sqlite3_reset(begin);
    Common::Guid id{};
    id.data1 = n;
    sqlite3_bind_blob(insert, 1, &id, sizeof(id), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    VelrunBench::Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
    VelrunBench::Check(sqlite3_step(commit), db);
    sqlite3_reset(commit);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(begin);
  sqlite3_finalize(insert);
  sqlite3_finalize(commit);
  sqlite3_close(db);
  return seconds;
}

// The seconds the same-rows floor (dml_tuple_floor next to this program) takes for the store file's
// creates and updates of property "v", one commit each; 0 when it cannot run.
double RunSameRowsFloor(const std::string& store_file, const std::string& folder) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return 0;
  const std::string command =
      (self.parent_path() / "dml_tuple_floor").string() + " " + store_file + " " + folder + "/same-rows.db .v";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return 0;
  double seconds = 0;
  char line[128];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    // "step wall-seconds cpu-seconds"
    char step[16];
    double took = 0;
    if (std::sscanf(line, "%15s %lf", step, &took) == 2 && std::string(step) != "delete") seconds += took;
  }
  return pclose(out) == 0 ? seconds : 0;
}

void BM_Notifications(benchmark::State& state) {
  const bool reentrant = state.range(0) != 0;
  const int subscribers = static_cast<int>(state.range(1));
  const Writes writes = MakeWrites();
  const char* chosen = std::getenv("VELRUN_BENCH_STORE");
  const char* skip = std::getenv("VELRUN_BENCH_CORE_ONLY");
  const bool core_only = skip != nullptr && skip[0] != '\0' && skip[0] != '0';
  double best = 1e30, best_cpu = 1e30, best_writer = 1e30, sqlite = 1e30, same_rows = 1e30;
  std::string label;
  VelrunBench::StretchCounts core_counts;  // the core's run: writer, store and subscribers
  for (auto _ : state) {
    TempFolder folder;
    Common::WString descriptor =
        chosen != nullptr ? Common::WidenBytes(chosen) : Common::WidenBytes("sqlite-v2://" + folder.path() + "/bench.db");
    Run run;
    try {
      core_counts.Start();
      run = RunCore(writes, descriptor, reentrant, subscribers);
      core_counts.Stop();
    } catch (const Common::Error& error) {
      state.SkipWithError(("cannot run on " + Common::ToUtf8(descriptor) + ": " + Common::ToUtf8(error.GetText())).c_str());
      break;
    }
    label = Common::ToUtf8(descriptor.substr(0, descriptor.find(u"://") + 3));
    best = std::min(best, run.seconds);
    best_cpu = std::min(best_cpu, run.cpu);
    best_writer = std::min(best_writer, run.writer_cpu);
    state.SetIterationTime(run.seconds);
    if (core_only) continue;
    sqlite = std::min(sqlite, RunSqlite(folder.path() + "/sqlite.db"));
    if (chosen == nullptr) {
      const double floor = RunSameRowsFloor(folder.path() + "/bench.db", folder.path());
      if (floor > 0) same_rows = std::min(same_rows, floor);
    }
  }
  if (state.error_occurred()) return;
  state.SetLabel(label);
  state.counters["notifications_per_s"] = kChanges / best;
  state.counters["cpu_us_per_notification"] = best_cpu / kChanges * 1e6;
  state.counters["writer_cpu_us_per_change"] = best_writer / kChanges * 1e6;
  const VelrunBench::Counts per_change = core_counts.Sum().Per(static_cast<double>(kChanges) * state.iterations());
  state.counters["csw_per_change"] = per_change.voluntary + per_change.involuntary;
  if (per_change.allocations >= 0) state.counters["allocs_per_change"] = per_change.allocations;
  if (sqlite < 1e30) {
    state.counters["sqlite_commits_per_s"] = kChanges / sqlite;
    state.counters["ratio"] = (kChanges / best) / (kChanges / sqlite);
  }
  if (same_rows < 1e30) {
    state.counters["same_rows_commits_per_s"] = kChanges / same_rows;
    state.counters["same_rows_ratio"] = (kChanges / best) / (kChanges / same_rows);
  }
}
BENCHMARK(BM_Notifications)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 8})
    ->ArgNames({"reentrant", "subscribers"})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
