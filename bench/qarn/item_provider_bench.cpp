// The translating item provider over a local core, beside the bare Dml reports of the same patterns
// (the floor: the same objects, untranslated), in one run on the same objects:
// - ReportChildren of a parent with 10,000 children (every child read into an item);
// - ResolveItem of 1,000 keys, one request after another.
// Stores: "in-memory://" and a new "sqlite-v2://" file (VELRUN_BENCH_STORES, a comma-separated list of
// schemes, picks others). Best of three runs each; wall-clock and processor time. Target: within
// 1.5x of the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "bench_files.h"
#include "bench_timing.h"
#include "common/text.h"
#include "dml/server/local_database.h"
#include "por/in_memory_unit_factory.h"
#include "qarn/qlm/query_patterns.h"
#include "qarn/qlm/unit_forms.h"
#include "qarn/qvd/translating_item_provider.h"

namespace {

constexpr uint32_t kChildren = 10000;
constexpr uint32_t kResolved = 1000;
constexpr int kRuns = 3;

using VelrunBench::Stopwatch;
using VelrunBench::Times;
using Qarn::Qlm::ItemKey;
namespace Patterns = Qarn::Qlm::Query::Patterns;

Por::Construction::UnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

const ItemKey kParent(u"C:", "volume");

ItemKey ChildKey(uint32_t i) { return ItemKey(Common::FromUtf8("C:/dir/file" + std::to_string(i)), "file"); }

// A child as a file system would describe it: a few attributes beside the item's own properties.
Dml::UnitPtr ChildObject(uint32_t i) {
  const std::string name = "file" + std::to_string(i);
  std::unique_ptr<Por::Construction::Unit> attributes = F().CreateComposite();
  Qarn::Qlm::AddStringProperty(*attributes, "Extension", u"txt", F());
  const Qarn::Qlm::ReadOnlyItem item(ChildKey(i), Common::FromUtf8(name), {kParent},
                                     Common::FromUtf8("File " + name), std::move(attributes));
  return Dml::UnitPtr(Qarn::Qlm::ItemToUnit(item, u"C:/dir", F()));
}

Common::Error Run(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  return Async::ExecuteSync(action);
}

struct CountingReader final : Dml::ReportReader {
  void OnReport(const Por::View::Unit&) override { ++count; }
  uint64_t count = 0;
};

struct CountingConsumer final : Qarn::Qlm::ItemConsumer {
  bool OnItem(std::unique_ptr<Qarn::Qlm::Item>) override {
    ++count;
    return false;
  }
  uint64_t count = 0;
};

struct StoreTimes {
  Times children, children_floor, resolve, resolve_floor;
  bool children_ok = true;
  bool resolve_ok = true;
};

// A failed call or a count other than `expected` marks the step as failed.
template <class Step>
void TimeStep(Times& best, bool& ok, uint64_t expected, Step step) {
  const Stopwatch watch;
  uint64_t count = 0;
  if (step(count) || count != expected) ok = false;
  best.KeepBest(watch.Elapsed());
}

bool MeasureStore(const std::string& scheme, StoreTimes& times) {
  VelrunBench::BenchDirectory dir;
  Common::WString descriptor = Common::FromUtf8(scheme);
  if (scheme != "in-memory://") descriptor += Common::FromUtf8(dir.path() + "/items.db3");
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(descriptor, F());
  for (uint32_t i = 0; i < kChildren; ++i) {
    const Dml::UnitPtr child = ChildObject(i);
    if (Run([&](Async::ActionHandler& h) { return db.editor->Register(child, h); })) return false;
  }
  Qarn::Qvd::TranslatingItemProvider provider(Qarn::Qvd::ProviderSettings(), *db.post_office, F());
  const Dml::ViewSpec children = Patterns::ItemsByParentView(kParent, F());
  std::vector<ItemKey> keys;
  std::vector<Dml::ViewSpec> by_key;
  for (uint32_t i = 0; i < kResolved; ++i) {
    keys.push_back(ChildKey(i * (kChildren / kResolved)));
    by_key.push_back(Patterns::ItemByKeyView(keys.back(), F()));
  }
  for (int run = 0; run < kRuns; ++run) {
    TimeStep(times.children_floor, times.children_ok, kChildren, [&](uint64_t& count) {
      CountingReader reader;
      Common::Error error = Run([&](Async::ActionHandler& h) { return db.post_office->Report(children, reader, h); });
      count = reader.count;
      return error;
    });
    TimeStep(times.children, times.children_ok, kChildren, [&](uint64_t& count) {
      CountingConsumer consumer;
      Common::Error error =
          Run([&](Async::ActionHandler& h) { return provider.ReportChildren(kParent, nullptr, consumer, h); });
      count = consumer.count;
      return error;
    });
    TimeStep(times.resolve_floor, times.resolve_ok, kResolved, [&](uint64_t& count) {
      CountingReader reader;
      for (const Dml::ViewSpec& view : by_key) {
        if (Common::Error error = Run([&](Async::ActionHandler& h) { return db.post_office->Report(view, reader, h); })) {
          return error;
        }
      }
      count = reader.count;
      return Common::Error();
    });
    TimeStep(times.resolve, times.resolve_ok, kResolved, [&](uint64_t& count) {
      CountingConsumer consumer;
      for (const ItemKey& key : keys) {
        if (Common::Error error =
                Run([&](Async::ActionHandler& h) { return provider.ResolveItem(key, nullptr, consumer, h); })) {
          return error;
        }
      }
      count = consumer.count;
      return Common::Error();
    });
  }
  return true;
}

void Print(const std::string& scheme, const char* what, bool ok, const Times& ours, const Times& floor) {
  if (!ok) {
    std::fprintf(stderr, "item_provider_bench: %s %s: the store does not answer the request (or not in full)\n",
                 scheme.c_str(), what);
    return;
  }
  std::fprintf(stderr,
               "item_provider_bench: %s %s: %.3f s (cpu %.3f s); bare Dml report %.3f s (cpu %.3f s): ratio %.2f "
               "(cpu %.2f)\n",
               scheme.c_str(), what, ours.wall, ours.cpu, floor.wall, floor.cpu, ours.wall / floor.wall,
               ours.cpu / floor.cpu);
}

std::vector<std::string> Schemes() {
  const char* list = std::getenv("VELRUN_BENCH_STORES");
  std::string text = list != nullptr && list[0] != '\0' ? list : "in-memory://,sqlite-v2://";
  std::vector<std::string> schemes;
  for (size_t start = 0; start <= text.size();) {
    const size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) schemes.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return schemes;
}

void BM_ItemProvider(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& scheme : Schemes()) {
      StoreTimes times;
      if (!MeasureStore(scheme, times)) {
        state.SkipWithError(("cannot fill a database on " + scheme).c_str());
        return;
      }
      Print(scheme, "ReportChildren (10,000 children)", times.children_ok, times.children, times.children_floor);
      Print(scheme, "ResolveItem (1,000 keys)", times.resolve_ok, times.resolve, times.resolve_floor);
      if (times.children_ok) state.counters[scheme + " children"] = times.children.wall / times.children_floor.wall;
      if (times.resolve_ok) state.counters[scheme + " resolve"] = times.resolve.wall / times.resolve_floor.wall;
    }
  }
}

}  // namespace

BENCHMARK(BM_ItemProvider)->Iterations(1)->Unit(benchmark::kSecond);
