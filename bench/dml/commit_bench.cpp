// A core's write road: writes through the data gateway over the in-memory store (commit gateway,
// core transaction, one trigger wave with no trigger registered, the changes posted to the
// dispatcher with one subscription open), against the same batches run straight on the store (begin,
// the creates, commit): the floor. Two loads: 10,000 single-object writes, and 100 operation
// definitions of 100 creates each. Each run starts on an empty store; the two sides take turns at
// going first, and the best of the iterations counts. Counters: writes (or definitions) per second
// of both, ratio = gateway time / floor time, and cpu_ratio = the same of the process's processor
// time (every thread's: the gateway's dispatcher thread included), steadier on a busy machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "dml/client/decorators/server_views.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/db/memory_object_store.h"
#include "dml/server/central_trigger_registry.h"
#include "dml/server/core_storage.h"
#include "dml/server/data_gateway.h"
#include "dml/server/disposables.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall and process processor seconds of one run.
struct Times {
  double wall;
  double cpu;
};

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
using Unit = std::unique_ptr<Por::Construction::Unit>;
using Shared = std::shared_ptr<const Por::View::Unit>;

Por::Construction::InMemoryUnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

Common::Error RunSync(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  return Async::ExecuteSync(action);
}

void Check(const Common::Error& error) {
  if (error) throw error;
}

// {"ID": Guid(n) ["PrimaryKey"], "v": DWord(n)}
Unit MakeObject(uint32_t n) {
  Unit object = F().CreateComposite();
  Common::Guid id{};
  id.data1 = n;
  Unit key = F().CreateGuid(id);
  Por::Util::AddTrait(*key, "PrimaryKey", F().CreateNil(), F());
  Por::Util::AddProperty(*object, "ID", std::move(key), F());
  Por::Util::AddProperty(*object, "v", F().CreateDWord(n), F());
  return object;
}

Unit MakeDefinition(const char16_t* type) {
  Unit definition = F().CreateComposite();
  Por::Util::AddTrait(*definition, "Is", F().CreateString(u"Dml::Operation::Definition"), F());
  Por::Util::AddTrait(*definition, "Is", F().CreateString(type), F());
  return definition;
}

// A batch definition creating objects first .. first + count - 1.
Shared MakeBatch(uint32_t first, uint32_t count) {
  Unit operations = F().CreateArray();
  for (uint32_t n = first; n < first + count; ++n) {
    Unit create = MakeDefinition(u"Dml::Operation::CreateObject");
    Por::Util::AddProperty(*create, "Object", MakeObject(n), F());
    Por::Util::AppendArrayElement(*operations, std::move(create));
  }
  Unit batch = MakeDefinition(u"Dml::Operation::BatchOperation");
  Por::Util::AddProperty(*batch, "Operations", std::move(operations), F());
  return Shared(std::move(batch));
}

struct Load {
  uint32_t writes;     // single writes, or definitions
  uint32_t per_write;  // objects per write
  std::vector<Shared> units;          // what the gateway is given
  std::vector<std::vector<Shared>> objects;  // what the floor creates, per write
};

Load MakeLoad(uint32_t writes, uint32_t per_write) {
  Load load{writes, per_write, {}, {}};
  for (uint32_t w = 0; w < writes; ++w) {
    const uint32_t first = w * per_write + 1;
    load.units.push_back(per_write == 1 ? Shared(MakeObject(first)) : MakeBatch(first, per_write));
    std::vector<Shared> objects;
    for (uint32_t n = first; n < first + per_write; ++n) objects.push_back(Shared(MakeObject(n)));
    load.objects.push_back(std::move(objects));
  }
  return load;
}

class Discarding : public Dml::ReportReader {
 public:
  void OnReport(const Por::View::Unit&) override {}
};

Times RunGateway(const Load& load) {
  std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  Dml::MemoryObjectStore store(F(), *patterns);
  Dml::CoreStorageProvider provider(store, F());
  auto triggers = std::make_shared<Dml::CentralTriggerRegistry>(F(), *patterns, nullptr);
  Dml::DisposableObjectRegistry disposables;
  std::unique_ptr<Dml::DataGateway> gateway = Dml::MakeDataGateway(*patterns, F(), provider, *triggers);
  // One subscription to every object (nobody reads it while the clock runs).
  Unit pattern = F().CreateComposite();
  Por::Util::AddProperty(*pattern, "v", F().CreateNil(), F());
  Dml::ViewSpec spec(Shared(std::move(pattern)), nullptr);
  Discarding initial;
  std::unique_ptr<Dml::Subscription> subscription;
  Check(RunSync([&](Async::ActionHandler& h) {
    return gateway->SetView(
        Dml::MakeDynamicView(subscription, disposables, initial, Dml::PresentationSettings(spec, F())), spec, h);
  }));
  const Clock::time_point start = Clock::now();
  const double cpu_start = ProcessCpuSeconds();
  for (const Shared& unit : load.units) Check(RunSync([&](Async::ActionHandler& h) { return gateway->Register(unit, h); }));
  const Times times{std::chrono::duration<double>(Clock::now() - start).count(), ProcessCpuSeconds() - cpu_start};
  Check(RunSync([&](Async::ActionHandler& h) { return disposables.DisposeAll(h); }));
  gateway->Shutdown();
  return times;
}

Times RunFloor(const Load& load) {
  std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  Dml::MemoryObjectStore store(F(), *patterns);
  const Clock::time_point start = Clock::now();
  const double cpu_start = ProcessCpuSeconds();
  for (const std::vector<Shared>& objects : load.objects) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
    Check(RunSync([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); }));
    for (const Shared& object : objects)
      Check(RunSync([&](Async::ActionHandler& h) { return transaction->CreateObject(*object, nullptr, h); }));
    Check(RunSync([&](Async::ActionHandler& h) { return transaction->Commit(h); }));
  }
  return Times{std::chrono::duration<double>(Clock::now() - start).count(), ProcessCpuSeconds() - cpu_start};
}

void BM_Commit(benchmark::State& state) {
  const Load load = MakeLoad(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  Times ours{1e30, 1e30};
  Times floor{1e30, 1e30};
  auto keep_best = [](Times& best, const Times& run) {
    best.wall = std::min(best.wall, run.wall);
    best.cpu = std::min(best.cpu, run.cpu);
  };
  bool gateway_first = true;
  for (auto _ : state) {
    Times t;
    if (gateway_first) {
      t = RunGateway(load);
      keep_best(floor, RunFloor(load));
    } else {
      keep_best(floor, RunFloor(load));
      t = RunGateway(load);
    }
    gateway_first = !gateway_first;
    keep_best(ours, t);
    state.SetIterationTime(t.wall);
  }
  state.counters["writes_per_s"] = load.writes / ours.wall;
  state.counters["floor_writes_per_s"] = load.writes / floor.wall;
  state.counters["ratio"] = ours.wall / floor.wall;
  state.counters["cpu_ratio"] = ours.cpu / floor.cpu;
}
BENCHMARK(BM_Commit)
    ->Args({10000, 1})
    ->Args({100, 100})
    ->ArgNames({"writes", "objects_per_write"})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
