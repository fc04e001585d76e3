// The translating item provider over a local core, beside the bare Dml requests of the same objects
// (the floors), in one run on the same objects, at 1,000 and 10,000 items (all children of one
// parent):
// - ReportChildren of the parent (every child read into an item), against the bare Dml report of
//   the same pattern;
// - ResolveItem of 1,000 keys and FindChild of 1,000 names, one request after another, both against
//   selects of the same objects by their "ObjectID"-marked keys (the store's read by key).
// Stores: "in-memory://" and a new "sqlite-v2://" file (VELRUN_BENCH_STORES, a comma-separated list of
// schemes, picks others). Best of three runs each; wall-clock and processor time. Target: within
// 1.5x of the floor.
//
// BM_ManyParents runs the same calls on the tree of many parents (many_parents.h: 9 children per
// parent, names repeating) at 10,000 and 1,000,000 items (VELRUN_BENCH_TREE_SIZES): the first
// ResolveItem, ReportChildren and FindChild of a freshly filled store timed apart, then, warm,
// ReportChildren of 100 parents against selects by key of their 900 children, FindChild of a name
// under 100 parents against selects by key of the 100 children, and ResolveItem of 1,000 keys
// against their selects by key. Target: within 1.5x of the floor at both sizes.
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
#include "dml/client/options/key_patterns.h"
#include "dml/server/local_database.h"
#include "por/util/properties.h"
#include "por/in_memory_unit_factory.h"
#include "qarn/qlm/query_patterns.h"
#include "qarn/qlm/unit_forms.h"
#include "qarn/qvd/translating_item_provider.h"
#include "qarn/many_parents.h"

namespace {

constexpr uint32_t kSizes[] = {1000, 10000};
constexpr uint32_t kResolved = 1000;
constexpr int kRuns = 3;

using VelrunBench::Stopwatch;
using VelrunBench::Times;
using Qarn::Qlm::ItemKey;
namespace Patterns = Qarn::Qlm::Query::Patterns;

Por::Construction::UnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

const ItemKey kParent(u"C:", "volume");

ItemKey ChildKey(uint32_t i) { return ItemKey(Common::FromUtf8("C:/dir/file" + std::to_string(i)), "file"); }
Common::WString ChildName(uint32_t i) { return Common::FromUtf8("file" + std::to_string(i)); }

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
  Times children, children_floor, resolve, find_child, by_key_floor;
  bool children_ok = true;
  bool resolve_ok = true;
  bool find_child_ok = true;
  bool floor_ok = true;
};

// A failed call or a count other than `expected` marks the step as failed.
template <class Step>
void TimeStep(Times& best, bool& ok, uint64_t expected, Step step) {
  const Stopwatch watch;
  uint64_t count = 0;
  if (step(count) || count != expected) ok = false;
  best.KeepBest(watch.Elapsed());
}

// Runs `request` for each of `count` indexes, one after another, counting what the consumer gets.
template <class Consumer, class Request>
Common::Error EachOf(size_t count, uint64_t& delivered, Request request) {
  Consumer consumer;
  for (size_t i = 0; i < count; ++i) {
    if (Common::Error error = Run([&](Async::ActionHandler& h) { return request(i, consumer, h); })) return error;
  }
  delivered = consumer.count;
  return Common::Error();
}

bool MeasureStore(const std::string& scheme, uint32_t size, StoreTimes& times) {
  VelrunBench::BenchDirectory dir;
  Common::WString descriptor = Common::FromUtf8(scheme);
  if (scheme != "in-memory://") descriptor += Common::FromUtf8(dir.path() + "/items.db3");
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(descriptor, F());
  std::vector<ItemKey> keys;
  std::vector<Common::WString> names;
  std::vector<Dml::ViewSpec> by_key;
  for (uint32_t i = 0; i < size; ++i) {
    const Dml::UnitPtr child = ChildObject(i);
    if (i % (size / kResolved) == 0) {
      keys.push_back(ChildKey(i));
      names.push_back(ChildName(i));
      const Por::View::Unit& key = Por::Util::GetProperty(*child, "ID").GetUnit();
      by_key.emplace_back(std::shared_ptr<const Por::View::Unit>(Dml::MakeKeyPattern(key, F())), nullptr);
    }
    if (Run([&](Async::ActionHandler& h) { return db.editor->Register(child, h); })) return false;
  }
  Qarn::Qvd::TranslatingItemProvider provider(Qarn::Qvd::ProviderSettings(), *db.post_office, F());
  const Dml::ViewSpec children = Patterns::ItemsByParentView(kParent, F());
  for (int run = 0; run < kRuns; ++run) {
    TimeStep(times.children_floor, times.children_ok, size, [&](uint64_t& count) {
      CountingReader reader;
      Common::Error error = Run([&](Async::ActionHandler& h) { return db.post_office->Report(children, reader, h); });
      count = reader.count;
      return error;
    });
    TimeStep(times.children, times.children_ok, size, [&](uint64_t& count) {
      CountingConsumer consumer;
      Common::Error error =
          Run([&](Async::ActionHandler& h) { return provider.ReportChildren(kParent, nullptr, consumer, h); });
      count = consumer.count;
      return error;
    });
    TimeStep(times.by_key_floor, times.floor_ok, kResolved, [&](uint64_t& count) {
      return EachOf<CountingReader>(by_key.size(), count, [&](size_t i, CountingReader& reader, Async::ActionHandler& h) {
        return db.post_office->Report(by_key[i], reader, h);
      });
    });
    TimeStep(times.resolve, times.resolve_ok, kResolved, [&](uint64_t& count) {
      return EachOf<CountingConsumer>(keys.size(), count, [&](size_t i, CountingConsumer& consumer, Async::ActionHandler& h) {
        return provider.ResolveItem(keys[i], nullptr, consumer, h);
      });
    });
    TimeStep(times.find_child, times.find_child_ok, kResolved, [&](uint64_t& count) {
      return EachOf<CountingConsumer>(names.size(), count, [&](size_t i, CountingConsumer& consumer, Async::ActionHandler& h) {
        return provider.FindChild(kParent, names[i], nullptr, consumer, h);
      });
    });
  }
  return true;
}

void Print(const std::string& scheme, const std::string& what, bool ok, const Times& ours, const char* floor_name,
           const Times& floor) {
  if (!ok) {
    std::fprintf(stderr, "item_provider_bench: %s %s: the store does not answer the request (or not in full)\n",
                 scheme.c_str(), what.c_str());
    return;
  }
  std::fprintf(stderr, "item_provider_bench: %s %s: %.4f s (cpu %.4f s); %s %.4f s (cpu %.4f s): ratio %.2f (cpu %.2f)\n",
               scheme.c_str(), what.c_str(), ours.wall, ours.cpu, floor_name, floor.wall, floor.cpu,
               ours.wall / floor.wall, ours.cpu / floor.cpu);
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
      for (uint32_t size : kSizes) {
        StoreTimes times;
        if (!MeasureStore(scheme, size, times)) {
          state.SkipWithError(("cannot fill a database on " + scheme).c_str());
          return;
        }
        const std::string items = std::to_string(size) + " items";
        const bool floor_ok = times.floor_ok;
        Print(scheme, "ReportChildren (" + items + ")", times.children_ok, times.children, "bare Dml report",
              times.children_floor);
        Print(scheme, "ResolveItem (1,000 keys of " + items + ")", times.resolve_ok && floor_ok, times.resolve,
              "select by key", times.by_key_floor);
        Print(scheme, "FindChild (1,000 names of " + items + ")", times.find_child_ok && floor_ok, times.find_child,
              "select by key", times.by_key_floor);
        const std::string prefix = scheme + " " + std::to_string(size) + " ";
        if (times.children_ok) state.counters[prefix + "children"] = times.children.wall / times.children_floor.wall;
        if (times.resolve_ok && floor_ok) state.counters[prefix + "resolve"] = times.resolve.wall / times.by_key_floor.wall;
        if (times.find_child_ok && floor_ok)
          state.counters[prefix + "find child"] = times.find_child.wall / times.by_key_floor.wall;
      }
    }
  }
}

// One warm step of the many-parents tree: the provider's calls and the floor's selects, best of
// kRuns each.
struct Paired {
  Times ours, floor;
  bool ok = true;
};

void PrintPaired(const std::string& what, const Paired& paired) {
  Print(what.substr(0, what.find(' ')), what.substr(what.find(' ') + 1), paired.ok, paired.ours, "select by key",
        paired.floor);
}

bool MeasureManyParents(const std::string& scheme, uint32_t size, benchmark::State& state) {
  using ManyParents::ByKey;
  using ManyParents::ChainKey;
  using ManyParents::Fill;
  using ManyParents::FirstChild;
  using ManyParents::Key;
  using ManyParents::kChain;
  using ManyParents::kChildren;
  VelrunBench::BenchDirectory dir;
  Dml::LocalDatabase db = ManyParents::OpenStore(scheme, dir.path(), "tree.db3");
  const Stopwatch filling;
  if (!Fill(db, size)) return false;
  const Times filled = filling.Elapsed();
  const std::string at = scheme + " (" + std::to_string(size) + " items, many parents)";
  std::fprintf(stderr, "item_provider_bench: %s: filled in %.1f s (cpu %.1f s)\n", at.c_str(), filled.wall,
               filled.cpu);
  Qarn::Qvd::TranslatingItemProvider provider(Qarn::Qvd::ProviderSettings(), *db.post_office, F());
  // 100 parents spread over the tree, each with its 9 children.
  const uint32_t parents = (size - 1) / kChildren;
  std::vector<uint32_t> sample;
  for (uint32_t k = 0; k < 100; ++k) sample.push_back(1 + k * ((parents - 2) / 100));
  std::vector<uint32_t> resolved;
  for (uint32_t k = 0; k < 1000; ++k) resolved.push_back(1 + k * ((size - 2) / 1000));
  auto first = [&](const char* what, uint64_t expected, const std::function<Common::Error(CountingConsumer&)>& call) {
    CountingConsumer consumer;
    const Stopwatch watch;
    const Common::Error error = call(consumer);
    const Times took = watch.Elapsed();
    std::fprintf(stderr, "item_provider_bench: %s first %s: %.4f s (cpu %.4f s)%s\n", at.c_str(), what, took.wall,
                 took.cpu, error || consumer.count != expected ? " FAILED" : "");
    state.counters[scheme + " " + std::to_string(size) + " first " + what] = took.wall;
  };
  first("ResolveItem", 1, [&](CountingConsumer& c) {
    return Run([&](Async::ActionHandler& h) { return provider.ResolveItem(Key(sample[0]), nullptr, c, h); });
  });
  first("ReportChildren", kChildren, [&](CountingConsumer& c) {
    return Run([&](Async::ActionHandler& h) { return provider.ReportChildren(Key(sample[0]), nullptr, c, h); });
  });
  first("FindChild", 1, [&](CountingConsumer& c) {
    return Run([&](Async::ActionHandler& h) { return provider.FindChild(Key(sample[1]), u"c4", nullptr, c, h); });
  });
  Paired children, find, resolve;
  auto selects = [&](const std::vector<uint32_t>& items, uint64_t& count) {
    CountingReader reader;
    for (uint32_t i : items) {
      const Dml::ViewSpec view = ByKey(Key(i));
      if (Common::Error error = Run([&](Async::ActionHandler& h) { return db.post_office->Report(view, reader, h); }))
        return error;
    }
    count = reader.count;
    return Common::Error();
  };
  std::vector<uint32_t> all_children, found_children;
  for (uint32_t p : sample) {
    for (uint32_t c = 0; c < kChildren; ++c) all_children.push_back(FirstChild(p) + c);
    found_children.push_back(FirstChild(p) + 4);
  }
  for (int run = 0; run < kRuns; ++run) {
    TimeStep(children.floor, children.ok, all_children.size(), [&](uint64_t& count) { return selects(all_children, count); });
    TimeStep(children.ours, children.ok, all_children.size(), [&](uint64_t& count) {
      return EachOf<CountingConsumer>(sample.size(), count, [&](size_t i, CountingConsumer& c, Async::ActionHandler& h) {
        return provider.ReportChildren(Key(sample[i]), nullptr, c, h);
      });
    });
    TimeStep(find.floor, find.ok, found_children.size(), [&](uint64_t& count) { return selects(found_children, count); });
    TimeStep(find.ours, find.ok, found_children.size(), [&](uint64_t& count) {
      return EachOf<CountingConsumer>(sample.size(), count, [&](size_t i, CountingConsumer& c, Async::ActionHandler& h) {
        return provider.FindChild(Key(sample[i]), u"c4", nullptr, c, h);
      });
    });
    TimeStep(resolve.floor, resolve.ok, resolved.size(), [&](uint64_t& count) { return selects(resolved, count); });
    TimeStep(resolve.ours, resolve.ok, resolved.size(), [&](uint64_t& count) {
      return EachOf<CountingConsumer>(resolved.size(), count, [&](size_t i, CountingConsumer& c, Async::ActionHandler& h) {
        return provider.ResolveItem(Key(resolved[i]), nullptr, c, h);
      });
    });
  }
  const std::string of = " (" + std::to_string(size) + " items, many parents)";
  PrintPaired(scheme + " ReportChildren of 100 parents" + of, children);
  PrintPaired(scheme + " FindChild under 100 parents" + of, find);
  PrintPaired(scheme + " ResolveItem of 1,000 keys" + of, resolve);
  const std::string prefix = scheme + " " + std::to_string(size) + " many parents ";
  if (children.ok) state.counters[prefix + "children"] = children.ours.wall / children.floor.wall;
  if (find.ok) state.counters[prefix + "find child"] = find.ours.wall / find.floor.wall;
  if (resolve.ok) state.counters[prefix + "resolve"] = resolve.ours.wall / resolve.floor.wall;
  return true;
}

void BM_ManyParents(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& scheme : Schemes()) {
      for (uint32_t size : ManyParents::Sizes()) {
        if (!MeasureManyParents(scheme, size, state)) {
          state.SkipWithError(("cannot fill a database on " + scheme).c_str());
          return;
        }
      }
    }
  }
}

}  // namespace

BENCHMARK(BM_ItemProvider)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ManyParents)->Iterations(1)->Unit(benchmark::kSecond);
