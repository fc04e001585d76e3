// Creating 100,000 objects of 10 properties (a GUID "ID" carrying a Nil "PrimaryKey" is the key) in
// one batch on each store below, timed beside the peer: Debian's Python 3 with its sqlite3 module
// inserting the same objects as JSON rows, objects(id TEXT PRIMARY KEY, body TEXT), in one
// transaction (":memory:" for stores that keep objects in memory, a file for stores on disk). The
// peer runs once per kind in the same process run; each store's line prints our time, the peer's
// and the ratio (ours / peer, lower is better).
//
// To add a store, append a line to Stores(): its name, whether it writes to disk, and a factory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/guid.h"
#include "dml/stores/operation_batch.h"
#include "dml/support/test_store.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

constexpr uint32_t kObjects = 100000;

using Por::Construction::InMemoryUnitFactory;
using UnitPtr = std::unique_ptr<Por::Construction::Unit>;

struct BenchStore {
  const char* name;
  bool on_disk;
  // A new, empty store; `directory` is a fresh directory for stores that write files.
  std::function<std::unique_ptr<Dml::ObjectStore>(Por::Construction::UnitFactory& factory,
                                                  const std::string& directory)>
      make;
};

const std::vector<BenchStore>& Stores() {
  static const std::vector<BenchStore> stores = {
      {"TestStore", false,
       [](Por::Construction::UnitFactory& factory, const std::string&) -> std::unique_ptr<Dml::ObjectStore> {
         return std::make_unique<DmlTest::TestObjectStore>(factory);
       }},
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

// The object i; the peer builds the same values.
UnitPtr MakeObject(uint32_t i) {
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
  Por::Util::AddProperty(*object, "State", F().CreateDWord(i % 5), F());
  Por::Util::AddProperty(*object, "Tag", F().CreateString(u"bench"), F());
  return object;
}

const char kPeerScript[] = R"(
import json, os, sqlite3, sys, time
count, where = int(sys.argv[1]), sys.argv[2]
objects = [{"ID": "%08X-%04X-4000-0000-000000000000" % (i, (i * 7919) & 0xFFFF), "Name": "object %d" % i,
            "Index": i, "Size": i * 4096, "Ratio": i / 7.0, "Active": i % 3 == 0, "Owner": "user%d" % (i % 97),
            "Created": 1700000000 + i, "State": i % 5, "Tag": "bench"} for i in range(count)]
best = None
for run in range(3):
    path = ":memory:" if where == "memory" else os.path.join(where, "peer%d.db" % run)
    con = sqlite3.connect(path, isolation_level=None)
    con.execute("CREATE TABLE objects(id TEXT PRIMARY KEY, body TEXT)")
    start = time.perf_counter()
    con.execute("BEGIN")
    con.executemany("INSERT INTO objects(id, body) VALUES (?, ?)", ((o["ID"], json.dumps(o)) for o in objects))
    con.execute("COMMIT")
    elapsed = time.perf_counter() - start
    con.close()
    best = elapsed if best is None else min(best, elapsed)
print(best)
)";

std::string MakeDirectory() {
  char pattern[] = "/tmp/velrun-store-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  return made != nullptr ? made : "/tmp";
}

// The peer's best time of three runs, in seconds; 0 when it could not run.
double PeerSeconds(bool on_disk) {
  static std::map<bool, double> measured;
  auto found = measured.find(on_disk);
  if (found != measured.end()) return found->second;
  std::string script_path = MakeDirectory() + "/peer.py";
  if (FILE* script = std::fopen(script_path.c_str(), "w")) {
    std::fputs(kPeerScript, script);
    std::fclose(script);
  }
  std::string command = "/usr/bin/python3 " + script_path + " " + std::to_string(kObjects) + " " +
                        (on_disk ? MakeDirectory() : std::string("memory"));
  double seconds = 0;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
    pclose(pipe);
  }
  measured[on_disk] = seconds;
  return seconds;
}

void BM_CreateInOneBatch(benchmark::State& state) {
  const BenchStore& store_kind = Stores()[static_cast<size_t>(state.range(0))];
  state.SetLabel(store_kind.name);
  std::vector<UnitPtr> objects;
  objects.reserve(kObjects);
  for (uint32_t i = 0; i < kObjects; ++i) objects.push_back(MakeObject(i));
  const double peer = PeerSeconds(store_kind.on_disk);

  double best = 0;
  for (auto _ : state) {
    std::unique_ptr<Dml::ObjectStore> store = store_kind.make(F(), MakeDirectory());
    const auto start = std::chrono::steady_clock::now();
    Dml::StoreOperationBatch batch;
    for (const UnitPtr& object : objects) batch.Append(Dml::StoreOperations::MakeCreate(*object));
    Async::ActionAdaptor run([&](Async::ActionHandler& h) { return batch.Run(*store, h); });
    Common::Error error = Async::ExecuteSync(run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    store.reset();  // outside the measured part
    if (error) {
      state.SkipWithError("the batch failed");
      return;
    }
    state.SetIterationTime(seconds);
    best = best == 0 ? seconds : std::min(best, seconds);
  }
  state.counters["ours_s"] = best;
  state.counters["peer_s"] = peer;
  if (peer > 0) {
    state.counters["ratio"] = best / peer;
    std::fprintf(stderr, "store_bench: %s: %u objects in one batch: %.3f s, python3 sqlite3 JSON rows (%s) %.3f s, ratio %.2f\n",
                 store_kind.name, kObjects, best, store_kind.on_disk ? "file" : ":memory:", peer, best / peer);
  }
}

void RegisterStores(benchmark::internal::Benchmark* benchmark) {
  for (size_t i = 0; i < Stores().size(); ++i) benchmark->Arg(static_cast<int>(i));
}

BENCHMARK(BM_CreateInOneBatch)->Apply(RegisterStores)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
