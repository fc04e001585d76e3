// Creating 100,000 objects of 10 properties (a GUID "ID" carrying a Nil "PrimaryKey" is the key) in
// one batch on each store below, then reading every object back in one read, timed beside the
// peer: Debian's Python 3 with its sqlite3 module inserting the same objects as JSON rows,
// objects(id TEXT PRIMARY KEY, body TEXT), in one transaction (":memory:" for stores that keep
// objects in memory, a file for stores on disk), and reading every row back with its JSON parsed.
// The peer runs once per kind in the same process run; each store's line prints our times, the
// peer's and the ratios (ours / peer, lower is better), in wall-clock time and in processor time
// (the one to read on a loaded machine). Best of the runs on both sides. A store that names a
// baseline store of the list also prints its ratio to that store's times of the same run.
//
// To add a store, append a line to Stores(): its name, whether it writes to disk, its baseline
// (or none), and a factory.
//
// BM_SplitHistory times the same creates, a tenth of them finished activities, and the same 1%
// read, through the composite store of "in-memory://#Feature=SplitHistory" over test stores (the
// finished activities go to the "History" store), beside one bare test store and the peer with the
// same rows; it prints both ratios.
//
// page::BM_SortedPage: a sorted page of 10 objects on the file stores (below, before the list of
// benchmarks).
//
// BM_WriteBackCaching times the same creates, committed, and a read of 1% of the objects by pattern
// ("Owner" = "user5") in a new transaction, on the bare test store and through a write-back caching
// store with a core's rules over it, beside the peer doing the same (its read: json_extract of
// "Owner", then json.loads of each row); it prints both ratios, in wall-clock and processor time.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "bench_files.h"
#include "bench_timing.h"
#include "common/guid.h"
#include "dml/db/memory_object_store.h"
#include "common/text.h"
#include "dml/db/protocols_repository.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/stores/composite_store_type.h"
#include "dml/stores/decorator_stack.h"
#include "dml/stores/operation_batch.h"
#include "dml/stores/write_back_caching_store.h"
#include "dml/support/null_transaction.h"
#include "dml/support/test_store.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/binary_data.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

constexpr uint32_t kObjects = 100000;

using Por::Construction::InMemoryUnitFactory;
using UnitPtr = std::unique_ptr<Por::Construction::Unit>;

struct BenchStore {
  const char* name;
  bool on_disk;
  // The name of a store listed before this one to compare with; null for none.
  const char* baseline;
  // A new, empty store; `directory` is a fresh directory for stores that write files.
  std::function<std::unique_ptr<Dml::ObjectStore>(Por::Construction::UnitFactory& factory,
                                                  const std::string& directory)>
      make;
  // Finds objects by tuple queries, which select nothing for an empty composite: reads of everything
  // ask for objects with an "ID".
  bool tuple_queries = false;
};

// Completes every call at once and keeps nothing: the cost of the batch itself.
class NullStore final : public Dml::ObjectStore {
 public:
  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<Dml::ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override {
    out = std::make_unique<DmlTest::NullTransaction>();
    return Async::CompleteWithSuccess(handler);
  }
};

// The store of a descriptor's type over `path`, owning the type (and so the file it opened).
class TypedStore final : public Dml::ObjectStore {
 public:
  TypedStore(const std::string& descriptor, Por::Construction::UnitFactory& factory) {
    static const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
    type_ = Dml::Detail::StaticProtocolsRepository().CreateStoreType(Common::FromUtf8(descriptor));
    store_ = type_->CreateStore(factory, *patterns, "");
  }
  ~TypedStore() override { store_.reset(); }
  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<Dml::ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override {
    return store_->BeginTransaction(out, handler);
  }

 private:
  std::unique_ptr<Dml::ObjectStoreType> type_;
  std::unique_ptr<Dml::ObjectStore> store_;
};

const std::vector<BenchStore>& Stores() {
  static const std::vector<BenchStore> stores = {
      {"NullStore (the batch alone)", false, nullptr,
       [](Por::Construction::UnitFactory&, const std::string&) -> std::unique_ptr<Dml::ObjectStore> {
         return std::make_unique<NullStore>();
       }},
      {"TestStore", false, nullptr,
       [](Por::Construction::UnitFactory& factory, const std::string&) -> std::unique_ptr<Dml::ObjectStore> {
         return std::make_unique<DmlTest::TestObjectStore>(factory);
       }},
      {"MemoryObjectStore", false, nullptr,
       [](Por::Construction::UnitFactory& factory, const std::string&) -> std::unique_ptr<Dml::ObjectStore> {
         static const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
         return std::make_unique<Dml::MemoryObjectStore>(factory, *patterns);
       }},
      {"Decorator stack over TestStore", false, "TestStore",
       [](Por::Construction::UnitFactory& factory, const std::string&) -> std::unique_ptr<Dml::ObjectStore> {
         return Dml::BuildDecoratorStack(std::make_unique<DmlTest::TestObjectStore>(factory), factory);
       }},
      {"First-schema file", true, nullptr,
       [](Por::Construction::UnitFactory& factory, const std::string& directory) -> std::unique_ptr<Dml::ObjectStore> {
         return std::make_unique<TypedStore>(directory + "/v1.db3", factory);
       },
       true},
      {"First-schema file, filteredv1://", true, nullptr,
       [](Por::Construction::UnitFactory& factory, const std::string& directory) -> std::unique_ptr<Dml::ObjectStore> {
         return std::make_unique<TypedStore>("filteredv1://" + directory + "/v1.db3", factory);
       },
       true},
  };
  return stores;
}

InMemoryUnitFactory& F() { return *InMemoryUnitFactory::Instance(); }

Common::Guid IdOf(uint32_t i) {
  Common::Guid id;
  id.data1 = i;
  id.data2 = static_cast<uint16_t>(i * 7919u);
  id.data3 = 0x4000;
  return id;
}

Common::WString Wide(const std::string& text) { return Common::WidenBytes(text); }

// The object i; the peer builds the same values. As an activity, it carries "Is" and every tenth
// one is finished ("State" 5).
UnitPtr MakeObject(uint32_t i, bool activity = false) {
  UnitPtr object = F().CreateComposite();
  UnitPtr id = F().CreateGuid(IdOf(i));
  Por::Util::AddFlagTrait(*id, "PrimaryKey", F());
  Por::Util::AddProperty(*object, "ID", std::move(id), F());
  Por::Util::AddProperty(*object, "Name", F().CreateString(Wide("object " + std::to_string(i))), F());
  Por::Util::AddProperty(*object, "Index", F().CreateDWord(i), F());
  Por::Util::AddProperty(*object, "Size", F().CreateQWord(uint64_t{i} * 4096), F());
  Por::Util::AddProperty(*object, "Ratio", F().CreateDouble(i / 7.0), F());
  Por::Util::AddProperty(*object, "Active", F().CreateBoolean(i % 3 == 0), F());
  Por::Util::AddProperty(*object, "Owner", F().CreateString(Wide("user" + std::to_string(i % 97))), F());
  Por::Util::AddProperty(*object, "Created", F().CreateSQWord(1700000000LL + i), F());
  Por::Util::AddProperty(*object, "State", F().CreateDWord(activity && i % 10 == 0 ? 5 : i % 5), F());
  Por::Util::AddProperty(*object, "Tag", F().CreateString(u"bench"), F());
  if (activity) Por::Util::AddTrait(*object, "Is", F().CreateString(u"Tol::History::Plain::Activity"), F());
  return object;
}

const char kPeerScript[] = R"PY(
import json, os, sqlite3, sys, time
count, where = int(sys.argv[1]), sys.argv[2]
objects = [{"ID": "%08X-%04X-4000-0000-000000000000" % (i, (i * 7919) & 0xFFFF), "Name": "object %d" % i,
            "Index": i, "Size": i * 4096, "Ratio": i / 7.0, "Active": i % 3 == 0, "Owner": "user%d" % (i % 97),
            "Created": 1700000000 + i, "State": i % 5, "Tag": "bench"} for i in range(count)]
best = [None] * 4  # create wall, create cpu, read wall, read cpu
for run in range(3):
    path = ":memory:" if where == "memory" else os.path.join(where, "peer%d.db" % run)
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)")
    start, start_cpu = time.perf_counter(), time.process_time()
    con.execute("BEGIN")
    con.executemany("INSERT INTO objects(id, body) VALUES (?, ?)", ((o["ID"], json.dumps(o)) for o in objects))
    con.execute("COMMIT")
    created, created_cpu = time.perf_counter(), time.process_time()
    read = [json.loads(body) for _, body in con.execute("SELECT id, body FROM objects")]
    assert len(read) == count
    done, done_cpu = time.perf_counter(), time.process_time()
    con.close()
    times = [created - start, created_cpu - start_cpu, done - created, done_cpu - created_cpu]
    best = [t if b is None else min(b, t) for b, t in zip(best, times)]
print(*best)
)PY";

// A folder that lives until the benchmark program ends (the peers' scripts).
const std::string& ScriptDirectory() {
  static VelrunBench::BenchDirectory directory;
  return directory.path();
}

using VelrunBench::Stopwatch;
using VelrunBench::Times;

// The creates and the read of one side.
struct Measured {
  Times create;
  Times read;
  Times Total() const { return {create.wall + read.wall, create.cpu + read.cpu}; }
};

// The peer's best times of three runs; zero when it could not run.
Measured PeerTimes(bool on_disk) {
  static std::map<bool, Measured> measured;
  auto found = measured.find(on_disk);
  if (found != measured.end()) return found->second;
  const std::string script_path = ScriptDirectory() + "/peer.py";
  if (FILE* script = std::fopen(script_path.c_str(), "w")) {
    std::fputs(kPeerScript, script);
    std::fclose(script);
  }
  VelrunBench::BenchDirectory data;
  std::string command = "/usr/bin/python3 " + script_path + " " + std::to_string(kObjects) + " " +
                        (on_disk ? data.path() : std::string("memory"));
  Measured times;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf %lf %lf %lf", &times.create.wall, &times.create.cpu, &times.read.wall,
                     &times.read.cpu) != 4) {
      times = Measured();
    }
    pclose(pipe);
  }
  measured[on_disk] = times;
  return times;
}

// Counts what a read delivers.
class CountingConsumer final : public Dml::ObjectConsumer {
 public:
  void Consume(const Dml::ObjectPtr& object) override { count += object != nullptr ? 1 : 0; }
  uint32_t count = 0;
};

// Reads every object of the store in one transaction; the number of objects read, or an error.
Common::Error ReadEverything(Dml::ObjectStore& store, uint32_t& count, bool tuple_queries = false) {
  UnitPtr pattern = F().CreateComposite();
  if (tuple_queries) Por::Util::AddProperty(*pattern, "ID", F().CreateNil(), F());
  const Dml::ReportSpecification everything(std::shared_ptr<const Por::View::Unit>(std::move(pattern)), nullptr,
                                            F());
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  CountingConsumer consumer;
  Async::ActionAdaptor begin([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); });
  Common::Error error = Async::ExecuteSync(begin);
  if (error) return error;
  Async::ActionAdaptor read([&](Async::ActionHandler& h) { return transaction->ReadObjects(everything, consumer, h); });
  error = Async::ExecuteSync(read);
  count = consumer.count;
  if (error) return error;
  Async::ActionAdaptor commit([&](Async::ActionHandler& h) { return transaction->Commit(h); });
  return Async::ExecuteSync(commit);
}

// Our best times by store name, for the stores that compare with a baseline.
std::map<std::string, Measured>& OurTimes() {
  static std::map<std::string, Measured> times;
  return times;
}

void Report(const char* what, const char* name, const Times& ours, const Times& peer, bool on_disk) {
  std::fprintf(stderr,
               "store_bench: %s: %s: %.3f s (cpu %.3f s); python3 sqlite3 JSON rows (%s) %.3f s (cpu %.3f s); "
               "ratio %.2f (cpu %.2f)\n",
               name, what, ours.wall, ours.cpu, on_disk ? "file" : ":memory:", peer.wall, peer.cpu,
               ours.wall / peer.wall, ours.cpu / peer.cpu);
}

void BM_CreateInOneBatchAndReadAll(benchmark::State& state) {
  const BenchStore& store_kind = Stores()[static_cast<size_t>(state.range(0))];
  state.SetLabel(store_kind.name);
  std::vector<UnitPtr> objects;
  objects.reserve(kObjects);
  for (uint32_t i = 0; i < kObjects; ++i) objects.push_back(MakeObject(i));
  const Measured peer = PeerTimes(store_kind.on_disk);
  const bool reads = std::string(store_kind.name).rfind("NullStore", 0) != 0;

  Measured best;
  for (auto _ : state) {
    const VelrunBench::BenchDirectory directory;
    std::unique_ptr<Dml::ObjectStore> store = store_kind.make(F(), directory.path());
    const Stopwatch creating;
    Dml::StoreOperationBatch batch;
    for (const UnitPtr& object : objects) batch.Append(Dml::StoreOperations::MakeCreate(*object));
    Async::ActionAdaptor run([&](Async::ActionHandler& h) { return batch.Run(*store, h); });
    Common::Error error = Async::ExecuteSync(run);
    const Times created = creating.Elapsed();
    Times read;
    uint32_t count = kObjects;
    if (!error && reads) {
      const Stopwatch reading;
      error = ReadEverything(*store, count, store_kind.tuple_queries);
      read = reading.Elapsed();
    }
    store.reset();  // outside the measured part
    if (error || count != kObjects) {
      state.SkipWithError(error ? "the store failed" : "the read missed objects");
      return;
    }
    state.SetIterationTime(created.wall + read.wall);
    best.create.KeepBest(created);
    best.read.KeepBest(read);
  }
  OurTimes()[store_kind.name] = best;
  state.counters["ours_s"] = best.Total().wall;
  state.counters["peer_s"] = peer.Total().wall;
  if (peer.create.wall > 0 && peer.create.cpu > 0) {
    state.counters["ratio"] = best.create.wall / peer.create.wall;
    state.counters["cpu_ratio"] = best.create.cpu / peer.create.cpu;
    const std::string creates = std::to_string(kObjects) + " creates in one batch";
    Report(creates.c_str(), store_kind.name, best.create, peer.create, store_kind.on_disk);
    if (reads) {
      const std::string both = creates + " and a read of every object";
      Report(both.c_str(), store_kind.name, best.Total(), peer.Total(), store_kind.on_disk);
    }
  }
  if (store_kind.baseline != nullptr) {
    auto baseline = OurTimes().find(store_kind.baseline);
    if (baseline != OurTimes().end() && baseline->second.Total().cpu > 0) {
      const Times base = baseline->second.Total();
      const Times ours = best.Total();
      state.counters["baseline_cpu_ratio"] = ours.cpu / base.cpu;
      std::fprintf(stderr, "store_bench: %s: creates and read against %s: ratio %.2f (cpu %.2f)\n", store_kind.name,
                   store_kind.baseline, ours.wall / base.wall, ours.cpu / base.cpu);
    }
  }
}

const char kPeerReadScript[] = R"PY(
import json, sqlite3, sys, time
count, activities = int(sys.argv[1]), len(sys.argv) > 2 and sys.argv[2] == "activities"
objects = [{"ID": "%08X-%04X-4000-0000-000000000000" % (i, (i * 7919) & 0xFFFF), "Name": "object %d" % i,
            "Index": i, "Size": i * 4096, "Ratio": i / 7.0, "Active": i % 3 == 0, "Owner": "user%d" % (i % 97),
            "Created": 1700000000 + i, "State": 5 if activities and i % 10 == 0 else i % 5, "Tag": "bench"}
           for i in range(count)]
if activities:
    for o in objects:
        o["Is"] = "Tol::History::Plain::Activity"
best, best_cpu = None, None
for run in range(3):
    con = sqlite3.connect(":memory:", isolation_level=None)
    con.execute("CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)")
    start, start_cpu = time.perf_counter(), time.process_time()
    con.execute("BEGIN")
    con.executemany("INSERT INTO objects(id, body) VALUES (?, ?)", ((o["ID"], json.dumps(o)) for o in objects))
    con.execute("COMMIT")
    found = [json.loads(row[0]) for row in
             con.execute("SELECT body FROM objects WHERE json_extract(body, '$.Owner') = ?", ("user5",))]
    elapsed, elapsed_cpu = time.perf_counter() - start, time.process_time() - start_cpu
    assert len(found) == len(range(5, count, 97))
    con.close()
    best = elapsed if best is None else min(best, elapsed)
    best_cpu = elapsed_cpu if best_cpu is None else min(best_cpu, elapsed_cpu)
print(best, best_cpu)
)PY";

// The peer's best times of three runs of the creates and the read; zero when it could not run.
Times PeerReadTimes(bool activities = false) {
  std::string script_path = ScriptDirectory() + "/peer_read.py";
  if (FILE* script = std::fopen(script_path.c_str(), "w")) {
    std::fputs(kPeerReadScript, script);
    std::fclose(script);
  }
  Times times;
  const std::string command = "/usr/bin/python3 " + script_path + " " + std::to_string(kObjects) +
                              (activities ? " activities" : "");
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf %lf", &times.wall, &times.cpu) != 2) times = Times();
    pclose(pipe);
  }
  return times;
}

// Creates the objects in one batch, then reads those of "user5" in a new transaction; false when a
// step failed.
bool CreateAndRead(Dml::ObjectStore& store, const std::vector<UnitPtr>& objects, Times& times) {
  const auto start = std::chrono::steady_clock::now();
  const double start_cpu = VelrunBench::ProcessCpuSeconds();
  Dml::StoreOperationBatch batch;
  for (const UnitPtr& object : objects) batch.Append(Dml::StoreOperations::MakeCreate(*object));
  Async::ActionAdaptor run([&](Async::ActionHandler& h) { return batch.Run(store, h); });
  if (Async::ExecuteSync(run)) return false;

  UnitPtr pattern = F().CreateComposite();
  Por::Util::AddProperty(*pattern, "Owner", F().CreateString(u"user5"), F());
  Dml::ReportSpecification request(Dml::ObjectPtr(std::move(pattern)), nullptr, F());
  struct Counter : Dml::ObjectConsumer {
    void Consume(const Dml::ObjectPtr&) override { ++count; }
    uint32_t count = 0;
  } counter;
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  Async::ActionAdaptor begin([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); });
  Async::ActionAdaptor read([&](Async::ActionHandler& h) { return transaction->ReadObjects(request, counter, h); });
  Async::ActionAdaptor commit([&](Async::ActionHandler& h) { return transaction->Commit(h); });
  if (Async::ExecuteSync(begin) || Async::ExecuteSync(read) || Async::ExecuteSync(commit)) return false;
  if (counter.count != (kObjects - 5 + 96) / 97) return false;
  times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.cpu = VelrunBench::ProcessCpuSeconds() - start_cpu;
  return true;
}

void KeepBest(Times& best, const Times& times) {
  best.wall = best.wall == 0 ? times.wall : std::min(best.wall, times.wall);
  best.cpu = best.cpu == 0 ? times.cpu : std::min(best.cpu, times.cpu);
}

// The bare store and the caching store take turns, so that both meet the same load.
void BM_WriteBackCaching(benchmark::State& state) {
  std::vector<UnitPtr> objects;
  objects.reserve(kObjects);
  for (uint32_t i = 0; i < kObjects; ++i) objects.push_back(MakeObject(i));
  const Times peer = PeerReadTimes();
  UnitPtr events = F().CreateComposite();
  Por::Util::AddTrait(*events, "Is", F().CreateString(u"EventManagement::Event"), F());
  const Dml::ObjectPtr event_pattern(std::move(events));

  Times bare_best;
  Times caching_best;
  for (auto _ : state) {
    Times bare_times;
    Times caching_times;
    auto bare = std::make_unique<DmlTest::TestObjectStore>(F());
    const bool bare_ok = CreateAndRead(*bare, objects, bare_times);
    bare.reset();  // outside the measured part
    std::unique_ptr<Dml::ObjectStore> caching =
        Dml::MakeWriteBackCachingObjectStore(std::make_unique<DmlTest::TestObjectStore>(F()), event_pattern, F());
    const bool caching_ok = CreateAndRead(*caching, objects, caching_times);
    caching.reset();
    if (!bare_ok || !caching_ok) {
      state.SkipWithError("a store call failed");
      return;
    }
    state.SetIterationTime(caching_times.wall);
    KeepBest(bare_best, bare_times);
    KeepBest(caching_best, caching_times);
  }
  state.counters["caching_s"] = caching_best.wall;
  state.counters["bare_s"] = bare_best.wall;
  state.counters["peer_s"] = peer.wall;
  state.counters["vs_bare"] = caching_best.wall / bare_best.wall;
  state.counters["cpu_vs_bare"] = caching_best.cpu / bare_best.cpu;
  if (peer.wall > 0 && peer.cpu > 0) {
    state.counters["vs_peer"] = caching_best.wall / peer.wall;
    state.counters["cpu_vs_peer"] = caching_best.cpu / peer.cpu;
  }
  std::fprintf(stderr,
               "store_bench: %u creates and a 1%% read by pattern: write-back caching store %.3f s (cpu %.3f s), "
               "bare test store %.3f s (cpu %.3f s), python3 sqlite3 JSON rows %.3f s (cpu %.3f s); against the bare "
               "store %.2f (cpu %.2f, target <= 1.15), against the peer %.2f (cpu %.2f, target <= 0.6)\n",
               kObjects, caching_best.wall, caching_best.cpu, bare_best.wall, bare_best.cpu, peer.wall, peer.cpu,
               caching_best.wall / bare_best.wall, caching_best.cpu / bare_best.cpu,
               peer.wall > 0 ? caching_best.wall / peer.wall : 0.0, peer.cpu > 0 ? caching_best.cpu / peer.cpu : 0.0);
}

// BM_InMemoryRoad runs a core's first store, the type "in-memory://" gives, through the whole road:
// the 100,000 creates in one batch, then in one new transaction a read of every object by its key,
// a read of 1% by pattern ("Owner" = "user5") and a count of all objects. Beside it, on the same
// data, the floor: a plain SQLite C API loop over ":memory:" on rows (id TEXT PRIMARY KEY, body
// TEXT) rendered as JSON beforehand, with the creates in one transaction, the reads in another,
// json_extract for the pattern and count(*); and the peer, Python's sqlite3 doing the same and
// parsing every row it reads with json.loads. Each step prints its ratios to both; best of the runs.
namespace road {

constexpr int kSteps = 4;
const char* const kStepNames[kSteps] = {"creates", "reads by key", "1% by pattern", "count"};
// The targets against the peer, then against the floor, of each step.
constexpr double kPeerTarget = 0.5;
const double kFloorTargets[kSteps] = {1.5, 1.0, 1.0, 1.0};

using StepTimes = std::array<Times, kSteps>;

void KeepBestSteps(StepTimes& best, const StepTimes& run) {
  for (int i = 0; i < kSteps; ++i) best[i].KeepBest(run[i]);
}

const char kPeerScript[] = R"PY(
import json, sqlite3, sys, time
count = int(sys.argv[1])
objects = [{"ID": "%08X-%04X-4000-0000-000000000000" % (i, (i * 7919) & 0xFFFF), "Name": "object %d" % i,
            "Index": i, "Size": i * 4096, "Ratio": i / 7.0, "Active": i % 3 == 0, "Owner": "user%d" % (i % 97),
            "Created": 1700000000 + i, "State": i % 5, "Tag": "bench"} for i in range(count)]
ids = [o["ID"] for o in objects]
best = [None] * 8  # wall and cpu of: creates, reads by key, 1% by pattern, count
for run in range(3):
    con = sqlite3.connect(":memory:", isolation_level=None)
    con.execute("CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)")
    marks = [(time.perf_counter(), time.process_time())]
    con.execute("BEGIN")
    con.executemany("INSERT INTO objects(id, body) VALUES (?, ?)", ((o["ID"], json.dumps(o)) for o in objects))
    con.execute("COMMIT")
    marks.append((time.perf_counter(), time.process_time()))
    con.execute("BEGIN")
    found = 0
    for key in ids:
        for (body,) in con.execute("SELECT body FROM objects WHERE id = ?", (key,)):
            found += json.loads(body) is not None
    marks.append((time.perf_counter(), time.process_time()))
    some = [json.loads(body) for (body,) in
            con.execute("SELECT body FROM objects WHERE json_extract(body, '$.Owner') = ?", ("user5",))]
    marks.append((time.perf_counter(), time.process_time()))
    (counted,) = con.execute("SELECT count(*) FROM objects").fetchone()
    con.execute("COMMIT")
    marks.append((time.perf_counter(), time.process_time()))
    assert found == count and len(some) == len(range(5, count, 97)) and counted == count
    con.close()
    times = []
    for (w0, c0), (w1, c1) in zip(marks, marks[1:]):
        times += [w1 - w0, c1 - c0]
    best = [t if b is None else min(b, t) for b, t in zip(best, times)]
print(*best)
)PY";

// Python's best times; all zero when it could not run.
StepTimes PeerTimes() {
  const std::string script_path = ScriptDirectory() + "/peer_road.py";
  if (FILE* script = std::fopen(script_path.c_str(), "w")) {
    std::fputs(kPeerScript, script);
    std::fclose(script);
  }
  StepTimes times{};
  if (FILE* pipe = popen(("/usr/bin/python3 " + script_path + " " + std::to_string(kObjects)).c_str(), "r")) {
    int read = 0;
    for (Times& step : times) read += std::fscanf(pipe, "%lf %lf", &step.wall, &step.cpu);
    if (read != 2 * kSteps) times = StepTimes{};
    pclose(pipe);
  }
  return times;
}

// The JSON row of MakeObject(i), as Python's json.dumps writes it.
std::pair<std::string, std::string> JsonRow(uint32_t i) {
  char id[40];
  std::snprintf(id, sizeof id, "%08X-%04X-4000-0000-000000000000", i, (i * 7919u) & 0xFFFFu);
  char body[400];
  std::snprintf(body, sizeof body,
                "{\"ID\": \"%s\", \"Name\": \"object %u\", \"Index\": %u, \"Size\": %llu, \"Ratio\": %.17g, "
                "\"Active\": %s, \"Owner\": \"user%u\", \"Created\": %lld, \"State\": %u, \"Tag\": \"bench\"}",
                id, i, i, static_cast<unsigned long long>(i) * 4096, i / 7.0, i % 3 == 0 ? "true" : "false", i % 97,
                1700000000LL + i, i % 5);
  return {id, body};
}

// One run of the floor; throws on a failed SQLite call or a wrong result.
StepTimes FloorRun(const std::vector<std::pair<std::string, std::string>>& rows) {
  using VelrunBench::Check;
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
        db);
  auto exec = [db](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); };
  auto prepare = [db](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    return statement;
  };
  exec("CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)");
  StepTimes times;
  size_t bytes = 0;
  {
    const Stopwatch watch;
    exec("BEGIN");
    sqlite3_stmt* insert = prepare("INSERT INTO objects(id, body) VALUES (?, ?)");
    for (const auto& row : rows) {
      sqlite3_bind_text(insert, 1, row.first.data(), static_cast<int>(row.first.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, row.second.data(), static_cast<int>(row.second.size()), SQLITE_STATIC);
      Check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    times[0] = watch.Elapsed();
  }
  uint32_t found = 0;
  {
    const Stopwatch watch;
    exec("BEGIN");
    sqlite3_stmt* select = prepare("SELECT body FROM objects WHERE id = ?");
    for (const auto& row : rows) {
      sqlite3_bind_text(select, 1, row.first.data(), static_cast<int>(row.first.size()), SQLITE_STATIC);
      while (sqlite3_step(select) == SQLITE_ROW) {
        bytes += static_cast<size_t>(sqlite3_column_bytes(select, 0));
        ++found;
      }
      sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    times[1] = watch.Elapsed();
  }
  uint32_t some = 0;
  {
    const Stopwatch watch;
    sqlite3_stmt* select = prepare("SELECT body FROM objects WHERE json_extract(body, '$.Owner') = ?");
    sqlite3_bind_text(select, 1, "user5", -1, SQLITE_STATIC);
    while (sqlite3_step(select) == SQLITE_ROW) {
      bytes += static_cast<size_t>(sqlite3_column_bytes(select, 0));
      ++some;
    }
    sqlite3_finalize(select);
    times[2] = watch.Elapsed();
  }
  int64_t counted = 0;
  {
    const Stopwatch watch;
    sqlite3_stmt* count = prepare("SELECT count(*) FROM objects");
    if (sqlite3_step(count) == SQLITE_ROW) counted = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    exec("COMMIT");
    times[3] = watch.Elapsed();
  }
  sqlite3_close(db);
  if (found != rows.size() || some != (rows.size() - 5 + 96) / 97 || counted != static_cast<int64_t>(rows.size()) ||
      bytes == 0) {
    throw std::runtime_error("the floor read wrong results");
  }
  return times;
}

// Records the result of a call that completes before it returns.
class Completion final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    error = std::move(result);
    done = true;
  }
  // Says which step failed, and how.
  bool Succeeded(const char* step) const {
    if (done && !error) return true;
    std::fprintf(stderr, "store_bench: in-memory store, %s: %s\n", step,
                 done ? ("error " + std::to_string(error.GetCode())).c_str() : "not completed on return");
    return false;
  }
  void Reset() { done = false; }

 private:
  Common::Error error;
  bool done = false;
};

// One run of ours on a new store of `type`; false when a call failed or read wrong results.
bool OurRun(const Dml::ObjectStoreType& type, const Dml::PatternFactory& patterns, const std::vector<UnitPtr>& objects,
            const std::vector<UnitPtr>& keys, StepTimes& times) {
  std::unique_ptr<Dml::ObjectStore> store = type.CreateStore(F(), patterns, "");
  {
    const Stopwatch watch;
    Dml::StoreOperationBatch batch;
    for (const UnitPtr& object : objects) batch.Append(Dml::StoreOperations::MakeCreate(*object));
    Async::ActionAdaptor run([&](Async::ActionHandler& h) { return batch.Run(*store, h); });
    if (Async::ExecuteSync(run)) return false;
    times[0] = watch.Elapsed();
  }
  CountingConsumer found;
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  Completion completion;
  {
    const Stopwatch watch;
    // The store's gate is free: the transaction begins before the call returns.
    store->BeginTransaction(transaction, completion);
    if (!completion.Succeeded("begin")) return false;
    for (const UnitPtr& key : keys) {
      completion.Reset();
      transaction->SelectObjectByKey(*key, found, completion);
      if (!completion.Succeeded("read by key")) return false;
    }
    times[1] = watch.Elapsed();
  }
  UnitPtr owner = F().CreateComposite();
  Por::Util::AddProperty(*owner, "Owner", F().CreateString(u"user5"), F());
  const Dml::ReportSpecification some_request(Dml::ObjectPtr(std::move(owner)), nullptr, F());
  CountingConsumer some;
  {
    const Stopwatch watch;
    completion.Reset();
    transaction->ReadObjects(some_request, some, completion);
    if (!completion.Succeeded("read by pattern")) return false;
    times[2] = watch.Elapsed();
  }
  // A count asks for its counter object by a template: {"Counter": {"CounterObjectTemplate": {"ID": ...}}}.
  UnitPtr counter_id = F().CreateGuid(IdOf(0xC0C0C0C0u));
  Por::Util::AddFlagTrait(*counter_id, "PrimaryKey", F());
  UnitPtr counter_template = F().CreateComposite();
  Por::Util::AddProperty(*counter_template, "ID", std::move(counter_id), F());
  UnitPtr counter_options = F().CreateComposite();
  Por::Util::AddProperty(*counter_options, "CounterObjectTemplate", std::move(counter_template), F());
  UnitPtr count_options = F().CreateComposite();
  Por::Util::AddProperty(*count_options, "Counter", std::move(counter_options), F());
  const Dml::ReportSpecification all_request(Dml::ObjectPtr(F().CreateComposite()),
                                             Dml::ObjectPtr(std::move(count_options)), F());
  struct CounterValue final : Dml::ObjectConsumer {
    void Consume(const Dml::ObjectPtr& counter) override {
      if (counter != nullptr) value = Dml::ReportOptions::GetCounterValue(*counter);
    }
    uint32_t value = 0;
  } counted;
  {
    const Stopwatch watch;
    completion.Reset();
    transaction->ReadCount(all_request, counted, completion);
    if (!completion.Succeeded("count")) return false;
    completion.Reset();
    transaction->Commit(completion);
    if (!completion.Succeeded("commit")) return false;
    times[3] = watch.Elapsed();
  }
  transaction.reset();
  store.reset();  // outside the measured part
  if (found.count != kObjects || some.count != (kObjects - 5 + 96) / 97 || counted.value != kObjects) {
    std::fprintf(stderr, "store_bench: in-memory store read %u by key, %u by pattern, counted %u\n", found.count,
                 some.count, counted.value);
    return false;
  }
  return true;
}

void Print(const char* step, const Times& ours, const Times& floor, const Times& peer, double floor_target) {
  std::fprintf(stderr,
               "store_bench: in-memory store, %s: %.4f s (cpu %.4f s); SQLite C floor %.4f s (cpu %.4f s), ratio "
               "%.2f (cpu %.2f, target <= %.1f); python3 sqlite3 JSON rows %.4f s (cpu %.4f s), ratio %.2f (cpu "
               "%.2f, target <= %.1f)\n",
               step, ours.wall, ours.cpu, floor.wall, floor.cpu, ours.wall / floor.wall, ours.cpu / floor.cpu,
               floor_target, peer.wall, peer.cpu, peer.wall > 0 ? ours.wall / peer.wall : 0.0,
               peer.cpu > 0 ? ours.cpu / peer.cpu : 0.0, kPeerTarget);
}

// Ours and the floor take turns, so that both meet the same load.
void BM_InMemoryRoad(benchmark::State& state) {
  std::vector<UnitPtr> objects;
  std::vector<UnitPtr> keys;
  std::vector<std::pair<std::string, std::string>> rows;
  objects.reserve(kObjects);
  keys.reserve(kObjects);
  rows.reserve(kObjects);
  for (uint32_t i = 0; i < kObjects; ++i) {
    objects.push_back(MakeObject(i));
    UnitPtr key = F().CreateGuid(IdOf(i));
    Por::Util::AddFlagTrait(*key, "PrimaryKey", F());
    keys.push_back(std::move(key));
    rows.push_back(JsonRow(i));
  }
  const StepTimes peer = PeerTimes();
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  const std::unique_ptr<Dml::ObjectStoreType> type =
      Dml::Detail::StaticProtocolsRepository().CreateStoreType(u"in-memory://");
  StepTimes ours_best{};
  StepTimes floor_best{};
  for (auto _ : state) {
    StepTimes ours{};
    if (type == nullptr || !OurRun(*type, *patterns, objects, keys, ours)) {
      state.SkipWithError("a store call failed or read wrong results");
      return;
    }
    KeepBestSteps(floor_best, FloorRun(rows));
    KeepBestSteps(ours_best, ours);
    double total = 0;
    for (const Times& step : ours) total += step.wall;
    state.SetIterationTime(total);
  }
  for (int i = 0; i < kSteps; ++i) {
    Print(kStepNames[i], ours_best[i], floor_best[i], peer[i], kFloorTargets[i]);
    const std::string name = kStepNames[i];
    state.counters[name + " vs floor"] = ours_best[i].wall / floor_best[i].wall;
    if (peer[i].wall > 0) state.counters[name + " vs peer"] = ours_best[i].wall / peer[i].wall;
  }
}

}  // namespace road

// The base type of the composite: test stores.
class TestStoreType final : public Dml::ObjectStoreType {
 public:
  std::unique_ptr<Dml::ObjectStore> CreateStore(Por::Construction::UnitFactory& factory, const Dml::PatternFactory&,
                                                const std::string&) const override {
    return std::make_unique<DmlTest::TestObjectStore>(factory);
  }
};

// The bare store and the composite take turns, so that both meet the same load. Stores are built
// and destroyed outside the measured part.
void BM_SplitHistory(benchmark::State& state) {
  std::vector<UnitPtr> objects;
  objects.reserve(kObjects);
  for (uint32_t i = 0; i < kObjects; ++i) objects.push_back(MakeObject(i, true));
  const Times peer = PeerReadTimes(true);
  static const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  const std::unique_ptr<Dml::ObjectStoreType> type =
      Dml::MakeObjectStoreType(u"in-memory://#Feature=SplitHistory", std::make_unique<TestStoreType>());

  Times bare_best;
  Times split_best;
  bool split_first = false;
  for (auto _ : state) {
    Times bare_times;
    Times split_times;
    bool bare_ok = true;
    bool split_ok = true;
    // Which side goes first alternates: the second one meets the heap the first one freed.
    split_first = !split_first;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == split_first) {
        std::unique_ptr<Dml::ObjectStore> split = type->CreateStore(F(), *patterns, "");
        split_ok = CreateAndRead(*split, objects, split_times);
      } else {
        auto bare = std::make_unique<DmlTest::TestObjectStore>(F());
        bare_ok = CreateAndRead(*bare, objects, bare_times);
      }
    }
    if (!bare_ok || !split_ok) {
      state.SkipWithError("a store call failed");
      return;
    }
    state.SetIterationTime(split_times.wall);
    KeepBest(bare_best, bare_times);
    KeepBest(split_best, split_times);
  }
  state.counters["split_s"] = split_best.wall;
  state.counters["bare_s"] = bare_best.wall;
  state.counters["peer_s"] = peer.wall;
  state.counters["vs_bare"] = split_best.wall / bare_best.wall;
  state.counters["cpu_vs_bare"] = split_best.cpu / bare_best.cpu;
  if (peer.wall > 0 && peer.cpu > 0) {
    state.counters["vs_peer"] = split_best.wall / peer.wall;
    state.counters["cpu_vs_peer"] = split_best.cpu / peer.cpu;
  }
  std::fprintf(stderr,
               "store_bench: %u creates (10%% finished activities) and a 1%% read by pattern: SplitHistory composite "
               "%.3f s (cpu %.3f s), bare test store %.3f s (cpu %.3f s), python3 sqlite3 JSON rows %.3f s (cpu %.3f "
               "s); against the bare store %.2f (cpu %.2f, target <= 1.5), against the peer %.2f (cpu %.2f, target "
               "<= 0.8)\n",
               kObjects, split_best.wall, split_best.cpu, bare_best.wall, bare_best.cpu, peer.wall, peer.cpu,
               split_best.wall / bare_best.wall, split_best.cpu / bare_best.cpu,
               peer.wall > 0 ? split_best.wall / peer.wall : 0.0, peer.cpu > 0 ? split_best.cpu / peer.cpu : 0.0);
}

// BM_SortedPage reads a page of 10 objects sorted by one key, the DWord "Index", the String "Name"
// or the Double "Ratio", at offset 0 and 5,000, out of 20,000 and of 100,000 objects (pattern
// {"Tag": "bench"}, which every object matches) on both first-schema schemes and a "sqlite-v2://"
// file, in one run; it prints each page's time, its ratio to the "sqlite-v2://" page of the same
// key, offset and size (target <= 2), and the read's peak of held memory (the least rise of the
// peak RSS over a read, after freed memory went back to the system, also as decoded objects of
// this size: target <= offset + limit; SQLite's own buffers, a sorter's among them, count too).
namespace page {

constexpr uint32_t kPage = 10;
const uint32_t kSizes[] = {20000, 100000};
const uint32_t kOffsets[] = {0, 5000};
const char* const kKeys[] = {"Index", "Name", "Ratio"};
constexpr int kRuns = 3;

// The resident set's peak since the last reset, and its present size, in bytes (0 when unknown).
int64_t StatusBytes(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  int64_t kib = 0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0) kib = std::atoll(line + length);
  }
  std::fclose(status);
  return kib * 1024;
}

// Resets the peak of the resident set to its present size; false when the kernel cannot.
bool ResetPeak() {
  FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear == nullptr) return false;
  const bool reset = std::fputs("5", clear) >= 0;
  return std::fclose(clear) == 0 && reset;
}

// The bytes one decoded object of MakeObject takes, measured over many.
double BytesPerObject() {
  std::vector<Dml::ObjectPtr> kept;
  kept.reserve(20000);
  const int64_t before = StatusBytes("VmRSS:");
  for (uint32_t i = 0; i < 20000; ++i) {
    std::vector<uint8_t> image;
    Por::Util::WriteBinaryData(*MakeObject(i), image);
    kept.push_back(Por::Util::ReadBinaryBlob(image, F()));
  }
  return std::max(1.0, static_cast<double>(StatusBytes("VmRSS:") - before) / 20000.0);
}

struct Store {
  const char* scheme;
  const char* file;
};
// The second-schema file last: the others compare with it.
const Store kStores[] = {{"sqlite://", "v1.db3"}, {"filteredv1://", "filtered.db3"}, {"sqlite-v2://", "v2.db3"}};

// One page read in a new transaction: its time and peak rise of held memory; false when it failed
// or read another number of objects.
bool ReadPage(Dml::ObjectStore& store, const char* key, uint32_t offset, Times& times, int64_t& peak) {
  UnitPtr pattern = F().CreateComposite();
  Por::Util::AddProperty(*pattern, "Tag", F().CreateString(u"bench"), F());
  UnitPtr leaf = std::string(key) == "Index" ? F().CreateDWord(0)
                 : std::string(key) == "Name" ? F().CreateString(u"")
                                                : F().CreateDouble(0);
  UnitPtr sort_key = F().CreateComposite();
  Por::Util::AddProperty(*sort_key, std::string(key), std::move(leaf), F());
  UnitPtr options = F().CreateComposite();
  Dml::ReportOptions::AddAscendingSort(*options, *sort_key, F());
  Dml::ReportOptions::SetLimit(*options, kPage, F());
  Por::Util::AddProperty(*options, "OffsetOptions", F().CreateDWord(offset), F());
  const Dml::ReportSpecification request(Dml::ObjectPtr(std::move(pattern)), Dml::ObjectPtr(std::move(options)), F());
  CountingConsumer read;
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  Async::ActionAdaptor begin([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); });
  if (Async::ExecuteSync(begin)) return false;
  // Freed memory goes back to the system first, so that the read's own rise shows.
  malloc_trim(0);
  const int64_t resident = StatusBytes("VmRSS:");
  const bool peaks = ResetPeak();
  const Stopwatch watch;
  Async::ActionAdaptor reading([&](Async::ActionHandler& h) { return transaction->ReadObjects(request, read, h); });
  const Common::Error error = Async::ExecuteSync(reading);
  times = watch.Elapsed();
  peak = peaks ? std::max<int64_t>(0, StatusBytes("VmHWM:") - resident) : -1;
  Async::ActionAdaptor commit([&](Async::ActionHandler& h) { return transaction->Commit(h); });
  return !error && !Async::ExecuteSync(commit) && read.count == kPage;
}

void BM_SortedPage(benchmark::State& state) {
  const double object_bytes = BytesPerObject();
  for (auto _ : state) {
    for (uint32_t size : kSizes) {
      std::vector<UnitPtr> objects;
      objects.reserve(size);
      for (uint32_t i = 0; i < size; ++i) objects.push_back(MakeObject(i));
      const VelrunBench::BenchDirectory directory;
      std::vector<std::unique_ptr<Dml::ObjectStore>> stores;
      for (const Store& kind : kStores) {
        stores.push_back(
            std::make_unique<TypedStore>(std::string(kind.scheme) + directory.path() + "/" + kind.file, F()));
        Dml::StoreOperationBatch batch;
        for (const UnitPtr& object : objects) batch.Append(Dml::StoreOperations::MakeCreate(*object));
        Async::ActionAdaptor run([&](Async::ActionHandler& h) { return batch.Run(*stores.back(), h); });
        if (Async::ExecuteSync(run)) {
          state.SkipWithError("the creates failed");
          return;
        }
      }
      for (const char* key : kKeys) {
        for (uint32_t offset : kOffsets) {
          Times best[3];
          int64_t peaks[3] = {INT64_MAX, INT64_MAX, INT64_MAX};
          // The stores take turns, so that all meet the same load.
          for (int run = 0; run < kRuns; ++run) {
            for (size_t s = 0; s < stores.size(); ++s) {
              Times times;
              int64_t peak = 0;
              if (!ReadPage(*stores[s], key, offset, times, peak)) {
                state.SkipWithError("a page read failed");
                return;
              }
              best[s].KeepBest(times);
              // The least rise: a first read also fills SQLite's page cache.
              peaks[s] = std::min(peaks[s], peak);
            }
          }
          for (size_t s = 0; s < stores.size(); ++s) {
            std::fprintf(stderr,
                         "store_bench: sorted page of %u by %s at offset %u of %u objects: %s %.4f s (cpu %.4f s), "
                         "ratio to sqlite-v2:// %.2f (cpu %.2f, target <= 2); peak held %.1f MiB, about %.0f objects "
                         "(target <= %u)\n",
                         kPage, key, offset, size, kStores[s].scheme, best[s].wall, best[s].cpu, best[s].wall / best[2].wall,
                         best[s].cpu / best[2].cpu, peaks[s] / 1048576.0, peaks[s] / object_bytes, offset + kPage);
            state.counters[std::string(kStores[s].scheme) + " " + key + " " + std::to_string(offset) + " " +
                           std::to_string(size) + " vs v2"] = best[s].wall / best[2].wall;
          }
        }
      }
    }
    state.SetIterationTime(1);
  }
}

}  // namespace page

void RegisterStores(benchmark::internal::Benchmark* benchmark) {
  for (size_t i = 0; i < Stores().size(); ++i) benchmark->Arg(static_cast<int>(i));
}

BENCHMARK(BM_CreateInOneBatchAndReadAll)->Apply(RegisterStores)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBackCaching)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(road::BM_InMemoryRoad)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitHistory)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(page::BM_SortedPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
