// Joins and counts on a core over a "sqlite-v2://" file, in one run on the same objects: 1,000
// owners ("Region" r0..r9) and 10,000 items, each referring to an owner ("Owner", a foreign key).
// - Join: the items of the owners of one region (a tenth of the owners, 1,000 items), asked as a
//   "JoinById" on "Owner".
// - Count: the 1,000 owners, each with the number of its items at "Items" ("Count"; one child
//   request per owner).
// Peer: Python's sqlite3 over the same objects as JSON rows, objects(id TEXT PRIMARY KEY, body
// TEXT) with expression indexes on "$.Is" and "$.Owner", one statement per question (an IN
// subquery; a correlated count), every row decoded by json.loads. Best of three runs each;
// wall-clock and processor time (the one to read on a loaded machine).
// Targets: the join within 2x the peer, the count within 5x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "bench_files.h"
#include "bench_timing.h"
#include "common/text.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/db/db_object_store.h"
#include "dml/server/core_impl.h"
#include "dml/server/core_storage.h"
#include "por/in_memory_unit_factory.h"
#include "por/unit_value.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

constexpr uint32_t kOwners = 1000;
constexpr uint32_t kItems = 10000;
using UnitPtr = std::unique_ptr<Por::Construction::Unit>;

Por::Construction::UnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

using VelrunBench::Stopwatch;
using VelrunBench::Times;

Common::Guid IdOf(uint32_t i) {
  Common::Guid id;
  id.data1 = i;
  id.data3 = 0x4000;
  return id;
}

UnitPtr Key(uint32_t i, const std::string& trait) {
  UnitPtr key = F().CreateGuid(IdOf(i));
  Por::Util::AddFlagTrait(*key, trait, F());
  return key;
}

UnitPtr Typed(const char16_t* type) {
  UnitPtr unit = F().CreateComposite();
  Por::Util::AddTrait(*unit, "Is", F().CreateString(type), F());
  return unit;
}

// Owners 0..999, items 1000..10999 (item i belongs to owner i % 1000).
std::vector<UnitPtr> MakeObjects() {
  std::vector<UnitPtr> objects;
  for (uint32_t i = 0; i < kOwners + kItems; ++i) {
    const bool owner = i < kOwners;
    UnitPtr object = Typed(owner ? u"Bench::Owner" : u"Bench::Item");
    Por::Util::AddProperty(*object, "ID", Key(i, "PrimaryKey"), F());
    Por::Util::AddProperty(*object, "Index", F().CreateDWord(i), F());
    if (owner) {
      Por::Util::AddProperty(*object, "Region", F().CreateString(u"r" + Common::FromUtf8(std::to_string(i % 10))), F());
    } else {
      Por::Util::AddProperty(*object, "Owner", Key(i % kOwners, "ForeignKey"), F());
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

Dml::ViewSpec JoinRequest() {
  UnitPtr owners = Typed(u"Bench::Owner");
  Por::Util::AddProperty(*owners, "Region", F().CreateString(u"r3"), F());
  UnitPtr owner = F().CreateGuid(IdOf(0));
  Por::Util::AddTrait(*owner, "JoinById", std::move(owners), F());
  UnitPtr items = Typed(u"Bench::Item");
  Por::Util::AddProperty(*items, "Owner", std::move(owner), F());
  return Dml::ViewSpec(Dml::UnitPtr(std::move(items)), nullptr);
}

Dml::ViewSpec CountRequest() {
  UnitPtr placeholder = F().CreateGuid(IdOf(0));
  Por::Util::AddFlagTrait(*placeholder, "ObjectIDPlaceholder", F());
  UnitPtr items = Typed(u"Bench::Item");
  Por::Util::AddProperty(*items, "Owner", std::move(placeholder), F());
  UnitPtr count = F().CreateNil();
  Por::Util::AddTrait(*count, "Count", std::move(items), F());
  UnitPtr owners = Typed(u"Bench::Owner");
  Por::Util::AddProperty(*owners, "Items", std::move(count), F());
  return Dml::ViewSpec(Dml::UnitPtr(std::move(owners)), nullptr);
}

// Counts the objects and sums their "Index" (and their "Items" when present).
struct Summing final : Dml::ReportReader {
  void OnReport(const Por::View::Unit& object) override {
    ++count;
    index_sum += Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".Index", object));
    if (const Por::View::Property* items = Por::Util::FindProperty(object, "Items")) {
      item_sum += Por::Util::GetUnitValue<uint64_t>(items->GetUnit());
    }
  }
  uint64_t count = 0;
  uint64_t index_sum = 0;
  uint64_t item_sum = 0;
};

uint64_t ExpectedJoinSum() {
  uint64_t sum = 0;
  for (uint32_t i = kOwners; i < kOwners + kItems; ++i) {
    if (i % kOwners % 10 == 3) sum += i;
  }
  return sum;
}

Common::Error Run(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  return Async::ExecuteSync(action);
}

struct OurTimes {
  Times join, count;
};

// One run on a new file; false when a call failed or a report read other objects.
bool OurRun(const std::vector<UnitPtr>& objects, OurTimes& times) {
  VelrunBench::BenchFile file("join-store.db3");
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  std::unique_ptr<Dml::ObjectStoreType> type =
      Dml::OpenDbObjectStoreType(Common::FromUtf8(file.path()), std::make_shared<Dml::SqliteConfiguration>());
  std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), *patterns, "");
  {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
    if (Run([&](Async::ActionHandler& h) { return store->BeginTransaction(transaction, h); })) return false;
    for (const UnitPtr& object : objects) {
      if (Run([&](Async::ActionHandler& h) { return transaction->CreateObject(*object, nullptr, h); })) return false;
    }
    if (Run([&](Async::ActionHandler& h) { return transaction->Commit(h); })) return false;
  }
  Dml::CoreStorageProvider provider(*store, F());
  auto core = std::make_shared<Dml::CoreImpl>(*patterns, F(), provider);
  const std::unique_ptr<Dml::PostOffice> office = core->CreatePostOffice();

  const Dml::ViewSpec join = JoinRequest();
  Summing joined;
  {
    const Stopwatch watch;
    if (Run([&](Async::ActionHandler& h) { return office->Report(join, joined, h); })) return false;
    times.join = watch.Elapsed();
  }
  const Dml::ViewSpec count = CountRequest();
  Summing counted;
  {
    const Stopwatch watch;
    if (Run([&](Async::ActionHandler& h) { return office->Report(count, counted, h); })) return false;
    times.count = watch.Elapsed();
  }
  return joined.count == kItems / 10 && joined.index_sum == ExpectedJoinSum() && counted.count == kOwners &&
         counted.item_sum == kItems;
}

const char kPeerScript[] = R"PY(
import json, os, sqlite3, sys, time
owners, items, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def key(i): return "%08X-0000-4000-0000-000000000000" % i
objects = [{"Is": "Bench::Owner", "ID": key(i), "Index": i, "Region": "r%d" % (i % 10)} for i in range(owners)]
objects += [{"Is": "Bench::Item", "ID": key(i), "Index": i, "Owner": key(i % owners)} for i in range(owners, owners + items)]
best = [None] * 4  # wall and cpu of: join, count
for run in range(3):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix): os.remove(path + suffix)
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("PRAGMA journal_mode=WAL"); con.execute("PRAGMA synchronous=NORMAL")
    con.execute("CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)")
    con.execute("BEGIN")
    con.executemany("INSERT INTO objects(id, body) VALUES (?, ?)", ((o["ID"], json.dumps(o)) for o in objects))
    con.execute("COMMIT")
    con.execute("CREATE INDEX objects_is ON objects(json_extract(body, '$.Is'))")
    con.execute("CREATE INDEX objects_owner ON objects(json_extract(body, '$.Owner'))")
    marks = [(time.perf_counter(), time.process_time())]
    joined = [json.loads(b) for (b,) in con.execute(
        "SELECT body FROM objects WHERE json_extract(body, '$.Is') = 'Bench::Item' AND json_extract(body, '$.Owner') IN "
        "(SELECT json_extract(body, '$.ID') FROM objects WHERE json_extract(body, '$.Is') = 'Bench::Owner' "
        "AND json_extract(body, '$.Region') = 'r3')")]
    marks.append((time.perf_counter(), time.process_time()))
    counted = [(json.loads(b), n) for (b, n) in con.execute(
        "SELECT o.body, (SELECT count(*) FROM objects i WHERE json_extract(i.body, '$.Owner') = json_extract(o.body, '$.ID') "
        "AND json_extract(i.body, '$.Is') = 'Bench::Item') FROM objects o WHERE json_extract(o.body, '$.Is') = 'Bench::Owner'")]
    marks.append((time.perf_counter(), time.process_time()))
    con.close()
    assert len(joined) == items // 10 and len(counted) == owners and sum(n for _, n in counted) == items
    times = []
    for step in (0, 1):
        (w0, c0), (w1, c1) = marks[step], marks[step + 1]
        times += [w1 - w0, c1 - c0]
    best = [t if b is None else min(b, t) for b, t in zip(best, times)]
for suffix in ("", "-wal", "-shm"):
    if os.path.exists(path + suffix): os.remove(path + suffix)
print(*best)
)PY";

// join, count; all zero when Python could not run.
std::vector<Times> PeerTimes() {
  VelrunBench::BenchFile script("join-peer.py");
  VelrunBench::BenchFile data("join-peer.db3");
  if (FILE* out = std::fopen(script.path().c_str(), "w")) {
    std::fputs(kPeerScript, out);
    std::fclose(out);
  }
  std::vector<Times> times(2);
  const std::string command = "/usr/bin/python3 " + script.path() + " " + std::to_string(kOwners) + " " +
                              std::to_string(kItems) + " " + data.path();
  if (FILE* pipe = popen(command.c_str(), "r")) {
    int read = 0;
    for (Times& step : times) read += std::fscanf(pipe, "%lf %lf", &step.wall, &step.cpu);
    if (read != 4) times.assign(2, Times{});
    pclose(pipe);
  }
  return times;
}

void Print(const char* what, const Times& ours, const Times& peer) {
  std::fprintf(stderr, "join_bench: %s: %.3f s (cpu %.3f s); python3 sqlite3 %.3f s (cpu %.3f s): ratio %.2f (cpu %.2f)\n",
               what, ours.wall, ours.cpu, peer.wall, peer.cpu, peer.wall > 0 ? ours.wall / peer.wall : 0.0,
               peer.cpu > 0 ? ours.cpu / peer.cpu : 0.0);
}

void BM_JoinAndCount(benchmark::State& state) {
  const std::vector<UnitPtr> objects = MakeObjects();
  const std::vector<Times> peer = PeerTimes();
  OurTimes best;
  for (auto _ : state) {
    OurTimes run;
    if (!OurRun(objects, run)) {
      state.SkipWithError("a call failed or a report read other objects");
      return;
    }
    best.join.KeepBest(run.join);
    best.count.KeepBest(run.count);
    state.SetIterationTime(run.join.wall + run.count.wall);
  }
  Print("Join report (1,000 of 10,000 items, JoinById over 100 of 1,000 owners)", best.join, peer[0]);
  Print("Count report (1,000 owners with their item counts)", best.count, peer[1]);
  state.counters["join vs peer"] = peer[0].wall > 0 ? best.join.wall / peer[0].wall : 0;
  state.counters["count vs peer"] = peer[1].wall > 0 ? best.count.wall / peer[1].wall : 0;
}

}  // namespace

BENCHMARK(BM_JoinAndCount)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
