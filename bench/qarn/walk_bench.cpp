// Walks and resolutions through the translating item provider over a local "in-memory://" core, at
// 10,000 and 100,000 items, against the store's own read by key of the same run (the floor: a select
// of an item by its "ObjectID"-marked key):
// - ResolveItem of 1,000 keys, one after another: ratio to the floor (target 1.5x);
// - ResolveItemByDescription of a "root" URL 1,000 elements down a chain: time per element, ratio to
//   the floor's time per key (target 1.5x);
// - FollowHierarchy and FindItemsByType over each shape of the tree: a chain (half the items), a wide
//   level (a parent of nearly half the items), a clique (10 groups that list each other as parents)
//   and 16 stacked diamonds: time per item routed (every item a report delivers: items plus links),
//   and its ratio at 100,000 items to that at 10,000 (target 1.5x: the work is linear).
// Best of three runs each; wall-clock and processor time.
//
// BM_ManyParentsWalks runs on the tree of many parents (many_parents.h) at 10,000 and 1,000,000 items
// (VELRUN_BENCH_TREE_SIZES) on "in-memory://" and a "sqlite-v2://" file (VELRUN_BENCH_STORES):
// FollowHierarchy down the chain of 1,000 items, FollowHierarchy over a subtree of about 1,000 items,
// and a "root" URL 1,000 elements down the chain, each per item, first run timed apart; then the
// ratio of the warm time per item at the largest size to that at the smallest (target 1.5x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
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
#include "por/in_memory_unit_factory.h"
#include "por/util/properties.h"
#include "qarn/human/resolution.h"
#include "qarn/qlm/hierarchy.h"
#include "qarn/qlm/provider_hierarchy.h"
#include "qarn/qlm/unit_forms.h"
#include "qarn/qvd/translating_item_provider.h"
#include "qarn/many_parents.h"

namespace {

constexpr uint32_t kSizes[] = {10000, 100000};
constexpr uint32_t kKeys = 1000;
constexpr uint32_t kUrlDepth = 1000;
constexpr uint32_t kGroups = 10;
constexpr uint32_t kDiamonds = 16;
constexpr int kRuns = 3;

using Qarn::Qlm::ItemKey;
using VelrunBench::Stopwatch;
using VelrunBench::Times;

Por::Construction::UnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

Common::Error Run(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  return Async::ExecuteSync(action);
}

Common::WString Text(const std::string& text) { return Common::FromUtf8(text); }

const ItemKey kRoot(u"root", "root");
const ItemKey kWide(u"wide", "node");
ItemKey ChainKey(uint32_t i) { return ItemKey(Text("n" + std::to_string(i)), "node"); }
ItemKey LeafKey(uint32_t i) { return ItemKey(Text("l" + std::to_string(i)), "leaf"); }
ItemKey GroupKey(uint32_t i) { return ItemKey(Text("g" + std::to_string(i)), "group"); }
ItemKey DiamondKey(uint32_t level, char side) {
  return ItemKey(Text("s" + std::to_string(level) + side), "group");
}

// The items of one tree, the keys read by key and the URL down the chain.
struct Tree {
  std::vector<Dml::UnitPtr> objects;
  std::vector<ItemKey> keys;
  std::vector<Dml::ViewSpec> by_key;
  Common::WString chain_url;
  uint32_t chain = 0;
  uint32_t wide = 0;
};

void Add(Tree& tree, const ItemKey& key, const Common::WString& name, std::vector<ItemKey> parents) {
  const Qarn::Qlm::ReadOnlyItem item(key, name, std::move(parents), u"shown " + name, nullptr);
  tree.objects.emplace_back(Qarn::Qlm::ItemToUnit(item, u"", F()));
}

Tree MakeTree(uint32_t size) {
  Tree tree;
  const Qarn::Qlm::ItemType types[] = {{"root", {}, nullptr},
                                       {"node", {"root", "node"}, nullptr},
                                       {"leaf", {"node"}, nullptr},
                                       {"group", {"root", "group"}, nullptr},
                                       {"disk", {"group"}, nullptr}};
  for (const Qarn::Qlm::ItemType& type : types) tree.objects.emplace_back(Qarn::Qlm::ItemTypeToUnit(type, F()));
  Add(tree, kRoot, u"root", {});
  const uint32_t fixed = 2 + kGroups + 1 + 2 * kDiamonds + 1;
  tree.chain = (size - fixed) / 2;
  tree.wide = size - fixed - tree.chain;
  for (uint32_t i = 0; i < tree.chain; ++i) {
    const Common::WString name = Text("n" + std::to_string(i));
    Add(tree, ChainKey(i), name, {i == 0 ? kRoot : ChainKey(i - 1)});
    if (i < kUrlDepth) tree.chain_url += (i == 0 ? u"" : u"/") + (u"shown " + name);
  }
  Add(tree, kWide, u"wide", {kRoot});
  for (uint32_t i = 0; i < tree.wide; ++i) Add(tree, LeafKey(i), Text("l" + std::to_string(i)), {kWide});
  for (uint32_t g = 0; g < kGroups; ++g) {
    std::vector<ItemKey> parents = {kRoot};
    for (uint32_t o = 0; o < kGroups; ++o)
      if (o != g) parents.push_back(GroupKey(o));
    Add(tree, GroupKey(g), Text("g" + std::to_string(g)), parents);
  }
  Add(tree, ItemKey(u"gdisk", "disk"), u"gdisk", {GroupKey(0)});
  std::vector<ItemKey> above = {kRoot};
  for (uint32_t level = 0; level < kDiamonds; ++level) {
    std::vector<ItemKey> here = {DiamondKey(level, 'a'), DiamondKey(level, 'b')};
    for (const ItemKey& key : here) Add(tree, key, key.GetLocalId(), above);
    above = here;
  }
  Add(tree, ItemKey(u"sdisk", "disk"), u"sdisk", above);
  for (uint32_t i = 0; i < kKeys; ++i) {
    const ItemKey key = i % 2 == 0 ? ChainKey(i / 2 * (tree.chain / (kKeys / 2))) : LeafKey(i / 2 * (tree.wide / (kKeys / 2)));
    tree.keys.push_back(key);
    const std::unique_ptr<Por::Construction::Unit> key_unit = Qarn::Qlm::KeyToUnit(key, F());
    tree.by_key.emplace_back(std::shared_ptr<const Por::View::Unit>(Dml::MakeKeyPattern(*key_unit, F())), nullptr);
  }
  return tree;
}

// The provider's tree with its types read once.
class ProviderHierarchy final : public Qarn::Qlm::ProviderHierarchy {
 public:
  explicit ProviderHierarchy(Qarn::Qlm::ItemProvider& provider, ItemKey root = kRoot)
      : Qarn::Qlm::ProviderHierarchy(std::move(root), provider) {
    Run([&](Async::ActionHandler& h) { return provider.ReportProvidedTypes(*this, h); });
  }
};

struct Counter final : Qarn::Qlm::ItemConsumer, Qarn::Qlm::HierarchyRouter, Dml::ReportReader {
  bool OnItem(std::unique_ptr<Qarn::Qlm::Item>) override {
    ++count;
    return false;
  }
  Qarn::Qlm::RouteDecision Route(std::unique_ptr<Qarn::Qlm::Item>) override {
    ++count;
    return Qarn::Qlm::RouteDecision::Descend;
  }
  void OnReport(const Por::View::Unit&) override { ++count; }
  uint64_t count = 0;
};

// Best of the runs of one step; the count of its last run (0 after a failure).
struct Step {
  Times best;
  uint64_t count = 0;
};

void Time(Step& step, const std::function<Common::Error(Counter&)>& run) {
  const Stopwatch watch;
  Counter counter;
  const Common::Error error = run(counter);
  step.best.KeepBest(watch.Elapsed());
  step.count = error ? 0 : counter.count;
}

struct Walk {
  const char* name;
  std::function<Common::Error(Counter&)> run;
};

struct Figures {
  Step floor, by_key, by_url;
  std::vector<Step> walks;
};

bool Measure(uint32_t size, Figures& figures, std::vector<std::string>& names) {
  Tree tree = MakeTree(size);
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  for (const Dml::UnitPtr& object : tree.objects)
    if (Run([&](Async::ActionHandler& h) { return db.editor->Register(object, h); })) return false;
  Qarn::Qvd::TranslatingItemProvider provider(Qarn::Qvd::ProviderSettings(), *db.post_office, F());
  ProviderHierarchy hierarchy(provider);
  const Qarn::Human::Description url{Qarn::Human::kRootProtocol, tree.chain_url};
  auto follow = [&](const ItemKey& start) {
    return [&, start](Counter& counter) {
      return Run([&](Async::ActionHandler& h) { return FollowHierarchy(hierarchy, start, nullptr, counter, h); });
    };
  };
  auto find = [&](const char* type) {
    return [&, type](Counter& counter) {
      return Run([&](Async::ActionHandler& h) { return FindItemsByType(hierarchy, type, nullptr, counter, h); });
    };
  };
  const std::vector<Walk> walks = {
      {"FollowHierarchy chain", follow(ChainKey(0))},     {"FollowHierarchy wide level", follow(kWide)},
      {"FollowHierarchy clique", follow(GroupKey(0))},    {"FollowHierarchy stacked diamonds", follow(DiamondKey(0, 'a'))},
      {"FindItemsByType leaf (chain, wide level)", find("leaf")},
      {"FindItemsByType disk (clique, diamonds)", find("disk")},
  };
  figures.walks.resize(walks.size());
  names.clear();
  for (const Walk& walk : walks) names.push_back(walk.name);
  for (int run = 0; run < kRuns; ++run) {
    Time(figures.floor, [&](Counter& counter) {
      for (const Dml::ViewSpec& view : tree.by_key)
        if (Common::Error error = Run([&](Async::ActionHandler& h) { return db.post_office->Report(view, counter, h); }))
          return error;
      return Common::Error();
    });
    Time(figures.by_key, [&](Counter& counter) {
      for (const ItemKey& key : tree.keys)
        if (Common::Error error = Run([&](Async::ActionHandler& h) { return provider.ResolveItem(key, nullptr, counter, h); }))
          return error;
      return Common::Error();
    });
    Time(figures.by_url, [&](Counter& counter) {
      return Run([&](Async::ActionHandler& h) {
        return Qarn::Human::ResolveItemByDescription(url, nullptr, counter, hierarchy, h);
      });
    });
    for (size_t i = 0; i < walks.size(); ++i) Time(figures.walks[i], walks[i].run);
  }
  return true;
}

void Report(const char* what, const Step& step, uint64_t expected, double units, const Step& floor, double floor_units) {
  if (step.count != expected) {
    std::fprintf(stderr, "walk_bench: %s: %llu answers, %llu expected\n", what,
                 static_cast<unsigned long long>(step.count), static_cast<unsigned long long>(expected));
    return;
  }
  const double ours = step.best.wall / units;
  const double base = floor.best.wall / floor_units;
  const double ours_cpu = step.best.cpu / units;
  const double base_cpu = floor.best.cpu / floor_units;
  std::fprintf(stderr,
               "walk_bench: %s: %.2f us each (cpu %.2f us); select by key %.2f us (cpu %.2f us): ratio %.2f (cpu %.2f)\n",
               what, ours * 1e6, ours_cpu * 1e6, base * 1e6, base_cpu * 1e6, ours / base, ours_cpu / base_cpu);
}

void BM_Walks(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::vector<double>> per_item(std::size(kSizes));
    std::vector<std::vector<double>> cpu_per_item(std::size(kSizes));
    std::vector<std::string> names;
    for (size_t s = 0; s < std::size(kSizes); ++s) {
      const uint32_t size = kSizes[s];
      Figures figures;
      if (!Measure(size, figures, names)) {
        state.SkipWithError("cannot fill the core");
        return;
      }
      const std::string at = " (" + std::to_string(size) + " items)";
      if (figures.floor.count != kKeys) {
        std::fprintf(stderr, "walk_bench: the select by key found %llu of %u items\n",
                     static_cast<unsigned long long>(figures.floor.count), kKeys);
        state.SkipWithError("the floor does not find every item");
        return;
      }
      Report(("ResolveItem by key" + at).c_str(), figures.by_key, kKeys, kKeys, figures.floor, kKeys);
      Report(("ResolveItem by URL, per element" + at).c_str(), figures.by_url, 1, kUrlDepth, figures.floor, kKeys);
      state.counters["resolve by key " + std::to_string(size)] =
          figures.by_key.best.wall / figures.floor.best.wall;
      state.counters["resolve by URL " + std::to_string(size)] =
          figures.by_url.best.wall / kUrlDepth / (figures.floor.best.wall / kKeys);
      for (size_t i = 0; i < names.size(); ++i) {
        const Step& walk = figures.walks[i];
        const double each = walk.count == 0 ? 0 : walk.best.wall / walk.count;
        per_item[s].push_back(each);
        cpu_per_item[s].push_back(walk.count == 0 ? 0 : walk.best.cpu / walk.count);
        std::fprintf(stderr, "walk_bench: %s%s: %llu routed or found in %.4f s (cpu %.4f s): %.2f us each\n",
                     names[i].c_str(), at.c_str(), static_cast<unsigned long long>(walk.count), walk.best.wall,
                     walk.best.cpu, each * 1e6);
      }
    }
    for (size_t i = 0; i < names.size(); ++i) {
      if (per_item[0][i] == 0) continue;
      const double ratio = per_item[1][i] / per_item[0][i];
      std::fprintf(stderr, "walk_bench: %s: time per item at 100,000 / at 10,000: ratio %.2f (cpu %.2f)\n",
                   names[i].c_str(), ratio, cpu_per_item[1][i] / cpu_per_item[0][i]);
      state.counters[names[i]] = ratio;
    }
  }
}

std::vector<std::string> Schemes() {
  const char* list = std::getenv("VELRUN_BENCH_STORES");
  std::string text = list != nullptr && list[0] != '\0' ? list : "in-memory://,sqlite-v2://";
  std::vector<std::string> schemes;
  for (size_t start = 0; start < text.size();) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) schemes.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return schemes;
}

// Warm time per item of each walk on one store and size; 0 for a walk that failed.
std::vector<double> MeasureManyParentsWalks(const std::string& scheme, uint32_t size,
                                            std::vector<std::string>& names) {
  using ManyParents::ByKey;
  using ManyParents::ChainKey;
  using ManyParents::Fill;
  using ManyParents::FirstChild;
  using ManyParents::Key;
  using ManyParents::kChain;
  using ManyParents::kChildren;
  VelrunBench::BenchDirectory dir;
  Dml::LocalDatabase db = ManyParents::OpenStore(scheme, dir.path(), "walks.db3");
  if (!Fill(db, size)) return {};
  Qarn::Qvd::TranslatingItemProvider provider(Qarn::Qvd::ProviderSettings(), *db.post_office, F());
  ProviderHierarchy hierarchy(provider, Key(0));
  // The same store asked as over a Connection: a long path first asks for every item it can match.
  Qarn::Qvd::ProviderSettings whole_path;
  whole_path.whole_path_requests = true;
  Qarn::Qvd::TranslatingItemProvider whole_path_provider(whole_path, *db.post_office, F());
  ProviderHierarchy whole_path_hierarchy(whole_path_provider, Key(0));
  // The first node of the depth whose subtrees hold about 1,000 items.
  uint32_t node = 0, subtree = size;
  while (subtree / kChildren >= 1000) {
    node = node * kChildren + 1;
    subtree /= kChildren;
  }
  Common::WString url;
  for (uint32_t i = 0; i < kChain; ++i) url += (i == 0 ? u"shown chain" : u"/shown chain") + Common::FromUtf8(std::to_string(i));
  const Qarn::Human::Description chain_url{Qarn::Human::kRootProtocol, url};
  const std::vector<Walk> walks = {
      {"FollowHierarchy down a chain of 1,000",
       [&](Counter& c) { return Run([&](Async::ActionHandler& h) { return FollowHierarchy(hierarchy, ChainKey(0), nullptr, c, h); }); }},
      {"FollowHierarchy over a subtree",
       [&](Counter& c) { return Run([&](Async::ActionHandler& h) { return FollowHierarchy(hierarchy, Key(node), nullptr, c, h); }); }},
      {"root URL 1,000 elements down the chain",
       [&](Counter& c) {
         return Run([&](Async::ActionHandler& h) {
           return Qarn::Human::ResolveItemByDescription(chain_url, nullptr, c, hierarchy, h);
         });
       }},
      {"root URL 1,000 elements down the chain, whole-path request",
       [&](Counter& c) {
         return Run([&](Async::ActionHandler& h) {
           return Qarn::Human::ResolveItemByDescription(chain_url, nullptr, c, whole_path_hierarchy, h);
         });
       }},
  };
  names.clear();
  std::vector<double> per_item;
  const std::string at = scheme + " (" + std::to_string(size) + " items, many parents)";
  for (const Walk& walk : walks) {
    names.push_back(walk.name);
    Step first, warm;
    Time(first, walk.run);
    for (int run = 0; run < kRuns; ++run) Time(warm, walk.run);
    // The URL finds one item along kChain elements.
    const double units = warm.count == 1 ? kChain : static_cast<double>(warm.count);
    std::fprintf(stderr,
                 "walk_bench: %s %s: first %.4f s; warm %llu routed or found in %.4f s (cpu %.4f s): %.2f us per item\n",
                 at.c_str(), walk.name, first.best.wall, static_cast<unsigned long long>(warm.count), warm.best.wall,
                 warm.best.cpu, warm.count == 0 ? 0 : warm.best.wall / units * 1e6);
    per_item.push_back(warm.count == 0 ? 0 : warm.best.wall / units);
  }
  return per_item;
}

void BM_ManyParentsWalks(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<uint32_t> sizes = ManyParents::Sizes();
    for (const std::string& scheme : Schemes()) {
      std::vector<std::vector<double>> per_item;
      std::vector<std::string> names;
      for (uint32_t size : sizes) {
        per_item.push_back(MeasureManyParentsWalks(scheme, size, names));
        if (per_item.back().empty()) {
          state.SkipWithError(("cannot fill a database on " + scheme).c_str());
          return;
        }
      }
      for (size_t i = 0; i < names.size() && sizes.size() > 1; ++i) {
        if (per_item.front()[i] == 0 || per_item.back()[i] == 0) continue;
        const double ratio = per_item.back()[i] / per_item.front()[i];
        std::fprintf(stderr, "walk_bench: %s %s: time per item at %u / at %u: ratio %.2f\n", scheme.c_str(),
                     names[i].c_str(), sizes.back(), sizes.front(), ratio);
        state.counters[scheme + " " + names[i]] = ratio;
      }
    }
  }
}

}  // namespace

BENCHMARK(BM_Walks)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ManyParentsWalks)->Iterations(1)->Unit(benchmark::kSecond);
