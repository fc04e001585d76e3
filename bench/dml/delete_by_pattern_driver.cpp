// Delete by pattern at two sizes: a local Dml database on "in-memory://" and on a new "sqlite-v2://"
// file holds N objects that match the pattern {"Kind": "gone"} and N / 10 that do not (interleaved),
// written in operation definitions of 1,000 creates; one delete by pattern (pages of 100, ten to the
// first registration as a local database's script gets them, then twice as many each registration
// up to a hundred; --pages-at-once N for another first count) then
// removes the N. Prints, per descriptor, a row of the time per deleted object at N = 5,000 and
// N = 20,000 and one at N = 1,000 and N = 100,000 (the best of three runs at the smaller N, one run
// at the larger) with their ratio: a delete whose pages each test every object again grows with N,
// a linear one stays near 1. --quick prints the 5,000 / 20,000 row alone, --large the other.
// --objects N times one size alone (the best of --runs R, default 1). --perf-control CTL ACK writes
// "enable" before each timed delete and "disable" after it to a `perf record -D -1 --control
// fifo:CTL,ACK` run, waiting for its answer, so that a profile holds the delete without the fill.
// On "sqlite-v2://" a floor row follows ours (--no-floor leaves it out): a plain SQLite C loop
// over a file the store filled alike and closed, deleting the rows the store deletes (each object's
// tuple and index rows and its subject row), page by page through the store's own query along the
// same indexes, in commits of as many objects as each registration deletes, checkpointed when the
// store checkpoints a long write: what SQLite and the file format cost. Its file was read by
// "Kind" once, which gives that predicate its index rows; --indexed does the same before our timed
// delete (otherwise its first query fills them).
//     build/release/bench/delete_by_pattern_driver [--pages-at-once N] [--perf-control CTL ACK]
//         [--indexed] [--no-floor] [--quick | --large | --objects N [--runs R]] [descriptor...]
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "bench_files.h"
#include "bench_timing.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "data/sqlite/checkpointing.h"
#include "dml/client/operations/delete_by_pattern.h"
#include "dml/server/local_database.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

constexpr uint32_t kBatch = 1000;

using UnitPtr = std::unique_ptr<Por::Construction::Unit>;
Por::Construction::InMemoryUnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

using VelrunBench::Stopwatch;
using VelrunBench::Times;

void Run(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  if (Common::Error error = Async::ExecuteSync(action)) {
    throw std::runtime_error(Common::ToUtf8(Common::Error::ToText(error)));
  }
}

UnitPtr MakeObject(uint32_t i, bool matches) {
  UnitPtr object = F().CreateComposite();
  Common::Guid guid;
  guid.data1 = i;
  guid.data3 = 0x4000;
  UnitPtr id = F().CreateGuid(guid);
  Por::Util::AddFlagTrait(*id, "PrimaryKey", F());
  Por::Util::AddProperty(*object, "ID", std::move(id), F());
  Por::Util::AddProperty(*object, "Kind", F().CreateString(matches ? u"gone" : u"kept"), F());
  Por::Util::AddProperty(*object, "Index", F().CreateDWord(i), F());
  Por::Util::AddProperty(*object, "Name", F().CreateString(Common::WidenBytes("object " + std::to_string(i))), F());
  return object;
}

UnitPtr Definition(const char16_t* type) {
  UnitPtr definition = F().CreateComposite();
  Por::Util::AddTrait(*definition, "Is", F().CreateString(u"Dml::Operation::Definition"), F());
  Por::Util::AddTrait(*definition, "Is", F().CreateString(type), F());
  return definition;
}

// Every eleventh object does not match.
void Fill(Dml::LocalDatabase& db, uint32_t matching) {
  const uint32_t total = matching + matching / 10;
  for (uint32_t first = 0; first < total; first += kBatch) {
    UnitPtr operations = F().CreateArray();
    for (uint32_t i = first; i < std::min(total, first + kBatch); ++i) {
      UnitPtr create = Definition(u"Dml::Operation::CreateObject");
      Por::Util::AddProperty(*create, "Object", MakeObject(i, i % 11 != 10), F());
      Por::Util::AppendArrayElement(*operations, std::move(create));
    }
    UnitPtr batch = Definition(u"Dml::Operation::BatchOperation");
    Por::Util::AddProperty(*batch, "Operations", std::move(operations), F());
    const Dml::UnitPtr shared(std::move(batch));
    Run([&](Async::ActionHandler& h) { return db.editor->Register(shared, h); });
  }
}

Dml::ViewSpec KindIs(const char16_t* kind) {
  UnitPtr pattern = F().CreateComposite();
  Por::Util::AddProperty(*pattern, "Kind", F().CreateString(kind), F());
  return Dml::ViewSpec(Dml::UnitPtr(std::move(pattern)), nullptr);
}

uint32_t Count(Dml::LocalDatabase& db, const Dml::ViewSpec& view) {
  class Counter : public Dml::ReportReader {
   public:
    void OnReport(const Por::View::Unit&) override { ++count; }
    uint32_t count = 0;
  } counter;
  Run([&](Async::ActionHandler& h) { return db.post_office->Report(view, counter, h); });
  return counter.count;
}

// A perf control fifo and its answer fifo; empty paths when there is none.
struct PerfControl {
  std::string control;
  std::string answer;

  // Sends `command` ("enable" or "disable") and waits for perf's answer.
  void Send(const char* command) const {
    if (control.empty()) return;
    FILE* out = std::fopen(control.c_str(), "w");
    FILE* in = out != nullptr ? std::fopen(answer.c_str(), "r") : nullptr;
    if (in == nullptr) throw std::runtime_error("cannot open the perf control fifos");
    std::fprintf(out, "%s\n", command);
    std::fflush(out);
    char reply[16];
    const bool answered = std::fgets(reply, sizeof reply, in) != nullptr;
    std::fclose(in);
    std::fclose(out);
    if (!answered) throw std::runtime_error("perf did not answer on its control fifo");
  }
};

// Seconds per deleted object, the best of `runs`.
Times TimePerObject(const std::string& descriptor, uint32_t matching, int runs, uint32_t pages_at_once,
                    const PerfControl& perf, bool indexed) {
  Times best;
  for (int run = 0; run < runs; ++run) {
    const VelrunBench::BenchFile file("delete-by-pattern.db3");
    const bool on_file = descriptor != "in-memory://";
    Dml::LocalDatabase db = Dml::OpenLocalDatabase(Common::FromUtf8(on_file ? descriptor + file.path() : descriptor), F());
    Fill(db, matching);
    const Dml::ViewSpec gone = KindIs(u"gone");
    if (indexed) Count(db, gone);
    perf.Send("enable");
    const Stopwatch watch;
    Run([&](Async::ActionHandler& h) {
      return Dml::DeleteByPattern::Run(gone, *db.post_office, *db.editor, F(), h, pages_at_once);
    });
    const Times took = watch.Elapsed();
    perf.Send("disable");
    if (Count(db, gone) != 0 || Count(db, KindIs(u"kept")) != matching / 10) {
      throw std::runtime_error("the delete left the wrong objects");
    }
    best.KeepBest({took.wall / matching, took.cpu / matching});
  }
  return best;
}

// A prepared statement of the floor, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    VelrunBench::Check(sqlite3_prepare_v2(db, sql, -1, &s_, nullptr), db);
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return s_; }
  // Steps to the end; the statement is reset for its next use.
  void Run() {
    int result;
    while ((result = sqlite3_step(s_)) == SQLITE_ROW) {
    }
    VelrunBench::Check(result, db_);
    sqlite3_reset(s_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

int64_t QueryInt(sqlite3* db, const std::string& sql) {
  Statement query(db, sql.c_str());
  if (sqlite3_step(query.get()) != SQLITE_ROW) throw std::runtime_error("floor: no answer to " + sql);
  return sqlite3_column_int64(query.get(), 0);
}

// The floor's log: its commits checkpoint it in place, on the writing thread, where the store's
// long write has its thread checkpoint it (once the log outgrows the long write's bound); the
// frames the last commit left.
int OnFloorCommit(void* frames, sqlite3* db, const char* name, int pages) {
  *static_cast<int*>(frames) = pages;
  if (pages > Data::Sqlite::CheckpointingConnection::kLongWriteFrames) sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

// The floor's delete of the `matching` objects of kind "gone" in a closed store file: the page
// query of a bound page (the objects of that kind's index value with a stamp above the bound, in
// stamp order, then every row of theirs), then for each object the store's four deletes, a
// registration's pages to a commit, on a connection set as the store sets its own for a long
// write. The log is checkpointed when the store's would be: past the long write's bound, and once
// at the end when the last commit leaves as many frames as ask the store's thread for a checkpoint
// (the store does that on a thread of its own, the floor inside its timing).
Times FloorPerObject(const std::string& path, uint32_t matching, uint32_t pages_at_once, const PerfControl& perf) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("floor: cannot open " + path);
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(db, sqlite3_close);
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA cache_size=-65536"}) {
    VelrunBench::Check(sqlite3_exec(db, pragma, nullptr, nullptr, nullptr), db);
  }
  const int64_t kind = QueryInt(db, "SELECT id FROM Predicate WHERE value='.Kind'");
  const int64_t stamp = QueryInt(db, "SELECT id FROM Predicate WHERE value='.DmlTimeStamp'");
  const int64_t gone = QueryInt(db, "SELECT n.Value FROM NumericTuple n, NormTuple t WHERE t.Predicate=" +
                                        std::to_string(kind) + " AND t.Value='gone' AND n.Subject=t.Subject AND "
                                        "n.Predicate=t.Predicate LIMIT 1");
  const int64_t stamp_type = QueryInt(db, "SELECT ValueType FROM NumericTuple WHERE Predicate=" +
                                              std::to_string(stamp) + " LIMIT 1");
  const int64_t kind_type = QueryInt(db, "SELECT ValueType FROM NumericTuple WHERE Predicate=" +
                                             std::to_string(kind) + " LIMIT 1");
  const std::string page_sql =
      "SELECT t.Subject, t.Predicate, t.Value, t.ValueType FROM (SELECT DISTINCT t1.Subject FROM NumericTuple t1, "
      "NumericTuple t2 WHERE t1.Predicate=" + std::to_string(kind) + " AND t1.ValueType=" + std::to_string(kind_type) +
      " AND t1.Value=" + std::to_string(gone) + " AND t2.Subject=t1.Subject AND t2.Predicate=" + std::to_string(stamp) +
      " AND t2.ValueType=" + std::to_string(stamp_type) +
      " AND t2.Value>?1 ORDER BY t2.Value LIMIT 0,?2) as ti CROSS JOIN NormTuple t WHERE t.Subject = ti.Subject";
  Statement page(db, page_sql.c_str());
  int log_frames = 0;
  sqlite3_wal_hook(db, &OnFloorCommit, &log_frames);
  Statement begin(db, "BEGIN");
  Statement commit(db, "COMMIT");
  Statement deletes[] = {{db, "DELETE FROM NormTuple WHERE Subject = ?1"},
                         {db, "DELETE FROM NumericTuple WHERE Subject = ?1"},
                         {db, "DELETE FROM StringTuple WHERE Subject = ?1"},
                         {db, "DELETE FROM Subject WHERE id = ?1"}};
  perf.Send("enable");
  const Stopwatch watch;
  int64_t bound = INT64_MIN;
  uint32_t deleted = 0;
  std::vector<int64_t> subjects;
  uint32_t at_once = pages_at_once;
  const uint64_t most_at_once =
      pages_at_once == 1 ? 1 : uint64_t{pages_at_once} * Dml::DeleteByPattern::kRegistrationGrowth;
  while (deleted < matching) {
    begin.Run();
    uint32_t in_commit = 0;
    for (uint32_t p = 0; p < at_once && deleted + in_commit < matching; ++p) {
      subjects.clear();
      sqlite3_bind_int64(page.get(), 1, bound);
      sqlite3_bind_int64(page.get(), 2, 100);
      int result;
      while ((result = sqlite3_step(page.get())) == SQLITE_ROW) {
        const int64_t subject = sqlite3_column_int64(page.get(), 0);
        if (subjects.empty() || subjects.back() != subject) subjects.push_back(subject);
        if (sqlite3_column_int64(page.get(), 1) == stamp)
          bound = std::max<int64_t>(bound, sqlite3_column_int64(page.get(), 2));
      }
      VelrunBench::Check(result, db);
      sqlite3_reset(page.get());
      if (subjects.empty()) break;
      for (const int64_t subject : subjects) {
        for (Statement& statement : deletes) {
          sqlite3_bind_int64(statement.get(), 1, subject);
          statement.Run();
        }
      }
      in_commit += static_cast<uint32_t>(subjects.size());
    }
    commit.Run();
    if (in_commit == 0) break;
    deleted += in_commit;
    at_once = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{at_once} * 2, most_at_once));
  }
  if (log_frames >= Data::Sqlite::CheckpointingConnection::kPagesForCheckpoint) {
    VelrunBench::Check(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr), db);
  }
  const Times took = watch.Elapsed();
  perf.Send("disable");
  if (deleted != matching) throw std::runtime_error("floor: deleted " + std::to_string(deleted));
  return {took.wall / matching, took.cpu / matching};
}

// The floor at `matching` objects, the best of `runs`, each on a file the store filled and closed.
Times FloorTimePerObject(uint32_t matching, int runs, uint32_t pages_at_once, const PerfControl& perf) {
  Times best;
  for (int run = 0; run < runs; ++run) {
    const VelrunBench::BenchFile file("delete-by-pattern-floor.db3");
    {
      Dml::LocalDatabase db = Dml::OpenLocalDatabase(Common::FromUtf8("sqlite-v2://" + file.path()), F());
      Fill(db, matching);
      Count(db, KindIs(u"gone"));  // the first query by "Kind" gives it index rows
    }
    best.KeepBest(FloorPerObject(file.path(), matching, pages_at_once, perf));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) {
    std::fprintf(stderr, "cannot load the message catalogue\n");
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> descriptors(argv + 1, argv + argc);
  uint32_t pages_at_once = Dml::DeleteByPattern::kLocalPagesPerRegistration;
  uint32_t objects = 0;
  int runs = 1;
  PerfControl perf;
  bool quick = false;
  bool large = false;
  bool indexed = false;
  bool floor = true;
  // The options before the descriptors.
  while (!descriptors.empty() && descriptors.front().rfind("--", 0) == 0) {
    const std::string option = descriptors.front();
    static const std::map<std::string, size_t> kValues = {{"--pages-at-once", 1}, {"--objects", 1}, {"--runs", 1},
                                                          {"--perf-control", 2}, {"--quick", 0}, {"--large", 0},
                                                          {"--indexed", 0}, {"--no-floor", 0}};
    const auto known = kValues.find(option);
    if (known == kValues.end()) {
      std::fprintf(stderr, "delete_by_pattern_driver: unknown option %s\n", option.c_str());
      return 2;
    }
    const size_t values = known->second;
    if (descriptors.size() <= values) {
      std::fprintf(stderr, "delete_by_pattern_driver: %s needs %zu value(s)\n", option.c_str(), values);
      return 2;
    }
    if (option == "--pages-at-once") {
      pages_at_once = static_cast<uint32_t>(std::stoul(descriptors[1]));
    } else if (option == "--objects") {
      objects = static_cast<uint32_t>(std::stoul(descriptors[1]));
    } else if (option == "--runs") {
      runs = std::max(1, std::stoi(descriptors[1]));
    } else if (option == "--perf-control") {
      perf = {descriptors[1], descriptors[2]};
    } else if (option == "--no-floor") {
      floor = false;
    } else {
      (option == "--quick" ? quick : option == "--large" ? large : indexed) = true;
    }
    descriptors.erase(descriptors.begin(), descriptors.begin() + 1 + static_cast<std::ptrdiff_t>(values));
  }
  if (descriptors.empty()) descriptors = {"in-memory://", "sqlite-v2://"};
  if (objects != 0) {
    std::printf("pages of 100 in the first registration: %u, growing to %u\n", pages_at_once,
                pages_at_once == 1 ? 1 : pages_at_once * Dml::DeleteByPattern::kRegistrationGrowth);
    try {
      for (const std::string& descriptor : descriptors) {
        const Times took = TimePerObject(descriptor, objects, runs, pages_at_once, perf, indexed);
        std::printf("%-14s per object: %u %.2f us (cpu %.2f)\n", descriptor.c_str(), objects, took.wall * 1e6,
                    took.cpu * 1e6);
        if (descriptor != "sqlite-v2://" || !floor) continue;
        const Times floor_took = FloorTimePerObject(objects, runs, pages_at_once, perf);
        std::printf("%-14s per object: %u %.2f us (cpu %.2f)\n", "  floor", objects, floor_took.wall * 1e6,
                    floor_took.cpu * 1e6);
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "delete_by_pattern_driver: %s\n", error.what());
      return 1;
    }
    return 0;
  }
  const struct {
    uint32_t small;
    uint32_t large;
  } rows[] = {{5000, 20000}, {1000, 100000}};
  std::printf("pages of 100 in the first registration: %u, growing to %u\n", pages_at_once,
              pages_at_once == 1 ? 1 : pages_at_once * Dml::DeleteByPattern::kRegistrationGrowth);
  try {
    for (const std::string& descriptor : descriptors) {
      for (const auto& row : rows) {
        if ((quick && row.small != 5000) || (large && row.small == 5000)) continue;
        const Times small = TimePerObject(descriptor, row.small, 3, pages_at_once, perf, indexed);
        const Times large = TimePerObject(descriptor, row.large, 1, pages_at_once, perf, indexed);
        auto print = [&row](const char* name, const Times& small, const Times& large) {
          std::printf("%-14s per object: %u %.2f us (cpu %.2f), %u %.2f us (cpu %.2f); ratio %.2f (cpu %.2f)\n",
                      name, row.small, small.wall * 1e6, small.cpu * 1e6, row.large, large.wall * 1e6,
                      large.cpu * 1e6, large.wall / small.wall, large.cpu / small.cpu);
        };
        print(descriptor.c_str(), small, large);
        if (descriptor != "sqlite-v2://" || !floor) continue;
        print("  floor", FloorTimePerObject(row.small, 3, pages_at_once, perf),
              FloorTimePerObject(row.large, 1, pages_at_once, perf));
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "delete_by_pattern_driver: %s\n", error.what());
    return 1;
  }
  return 0;
}
