// Wide units: the time per element of reading the byte stream, copying, comparing, diffing and
// applying a diff, for units of 10 to 100,000 properties or same-name traits, and of the diff of
// two stored versions that share all but one property. Each benchmark line
// prints the nanoseconds per element at every size and `ratio`, the time per element at 100,000
// elements over that at 1,000 (the peer, measured in the same run): flat growth keeps it near 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include "por/in_memory_copy.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/apply_diff.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/value_access.h"

namespace {

using Por::Construction::InMemoryUnitFactory;
using UnitPtr = std::unique_ptr<Por::Construction::Unit>;

InMemoryUnitFactory& F() { return *InMemoryUnitFactory::Instance(); }

constexpr uint32_t kSizes[] = {10, 100, 1000, 10000, 100000};

std::string Name(uint32_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "p%07u", i);
  return text;
}

// Every `step`-th element from `first`; a value offset of `changed` on every `change`-th one.
UnitPtr Properties(uint32_t n, uint32_t first, uint32_t step, uint32_t change) {
  UnitPtr unit = F().CreateComposite();
  for (uint32_t i = first; i < n; i += step) {
    uint32_t value = change != 0 && i % change == 0 ? i + n : i;
    Por::Util::AddProperty(*unit, Por::NameRef(Name(i)), F().CreateDWord(value), F());
  }
  return unit;
}

UnitPtr Traits(uint32_t n, uint32_t first, uint32_t step, uint32_t change) {
  UnitPtr unit = F().CreateDWord(0);
  for (uint32_t i = first; i < n; i += step) {
    uint32_t value = change != 0 && i % change == 0 ? i + n : i;
    Por::Util::AddTrait(*unit, "t", F().CreateDWord(value), F());
  }
  return unit;
}

using Maker = UnitPtr (*)(uint32_t, uint32_t, uint32_t, uint32_t);

// The fixtures of one size and the operation run on them.
struct Fixture {
  UnitPtr unit;       // all elements
  UnitPtr twin;       // an equal copy
  UnitPtr changed;    // every tenth value changed
  UnitPtr halves;     // every second element
  UnitPtr insertion;  // the diff from `halves` to `unit`: inserts between existing elements
  std::vector<uint8_t> stream;
};

Fixture MakeFixture(Maker make, uint32_t n) {
  Fixture f;
  f.unit = make(n, 0, 1, 0);
  f.twin = make(n, 0, 1, 0);
  f.changed = make(n, 0, 1, 10);
  f.halves = make(n, 0, 2, 0);
  f.insertion = Por::Util::CreatePackedDiff(*f.halves, *f.unit, F());
  Por::Util::WriteBinaryData(*f.unit, f.stream);
  return f;
}

using Operation = std::function<void(const Fixture&)>;

// The CPU time of this thread, so that other work on a shared machine counts less.
double ThreadNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e9 + now.tv_nsec;
}

// Nanoseconds per element: the best of several timed batches of at least 20 ms each.
double NanosecondsPerElement(const Operation& op, const Fixture& f, uint32_t n) {
  double best = 1e300;
  for (int batch = 0; batch < 7; ++batch) {
    uint64_t runs = 0;
    const double start = ThreadNanoseconds();
    double spent = 0;
    do {
      op(f);
      ++runs;
      spent = ThreadNanoseconds() - start;
    } while (spent < 20e6);
    best = std::min(best, spent / runs);
  }
  return best / n;
}

void RunWide(benchmark::State& state, Maker make, Operation op) {
  for (auto _ : state) {
    double at_1000 = 0;
    double at_100000 = 0;
    for (uint32_t n : kSizes) {
      Fixture f = MakeFixture(make, n);
      const double ns = NanosecondsPerElement(op, f, n);
      state.counters["ns@" + std::to_string(n)] = ns;
      if (n == 1000) at_1000 = ns;
      if (n == 100000) at_100000 = ns;
    }
    state.counters["ratio"] = at_100000 / at_1000;
  }
}

void Read(const Fixture& f) {
  benchmark::DoNotOptimize(Por::Util::ReadBinaryBlob(f.stream, F()));
}
void Copy(const Fixture& f) { benchmark::DoNotOptimize(Por::Util::CopyUnit(*f.unit, F())); }
void Equal(const Fixture& f) { benchmark::DoNotOptimize(Por::Util::UnitsEqual(*f.unit, *f.twin)); }
void Order(const Fixture& f) { benchmark::DoNotOptimize(Por::Util::CompareUnits(*f.unit, *f.twin)); }
void Diff(const Fixture& f) { benchmark::DoNotOptimize(Por::Util::CreatePackedDiff(*f.unit, *f.changed, F())); }
void Apply(const Fixture& f) { benchmark::DoNotOptimize(Por::Util::ApplyDiff(*f.halves, *f.insertion, F())); }

// An array patch that names its removed elements (no "FullElementCopy"): every second one of n.
void RunArrayRemoval(benchmark::State& state) {
  for (auto _ : state) {
    double at_1000 = 0;
    double at_100000 = 0;
    for (uint32_t n : kSizes) {
      Fixture f;
      f.unit = F().CreateArray();
      f.insertion = F().CreateArray();
      Por::Construction::ArrayValue* base = Por::Util::FindConstructionArrayValue(*f.unit);
      Por::Construction::ArrayValue* patch = Por::Util::FindConstructionArrayValue(*f.insertion);
      Por::Util::AddFlagTrait(*f.insertion, Por::Util::DiffMarker::kPackedDiff, F());
      for (uint32_t i = 0; i < n; ++i) {
        base->PushBack(F().CreateDWord(i));
        if (i % 2 != 0) continue;
        UnitPtr removed = F().CreateDWord(i);
        Por::Util::AddFlagTrait(*removed, Por::Util::DiffMarker::kRemoved, F());
        patch->PushBack(std::move(removed));
      }
      const double ns = NanosecondsPerElement(
          [](const Fixture& fixture) {
            benchmark::DoNotOptimize(Por::Util::ApplyDiff(*fixture.unit, *fixture.insertion, F()));
          },
          f, n);
      state.counters["ns@" + std::to_string(n)] = ns;
      if (n == 1000) at_1000 = ns;
      if (n == 100000) at_100000 = ns;
    }
    state.counters["ratio"] = at_100000 / at_1000;
  }
}

// The diff of two stored versions of one object of n properties, the second made from the first
// by a change of one property (they share the other n - 1 units), as a subscription's update
// notification makes it.
void RunVersionDiff(benchmark::State& state) {
  for (auto _ : state) {
    double at_1000 = 0;
    double at_100000 = 0;
    for (uint32_t n : kSizes) {
      const std::shared_ptr<const Por::View::Unit> version = Por::CopyToMemoryCompact(*Properties(n, 0, 1, 0));
      UnitPtr change = F().CreateComposite();
      Por::Util::AddProperty(*change, Por::NameRef(Name(n / 2)), F().CreateDWord(n), F());
      Por::Util::AddFlagTrait(*change, Por::Util::DiffMarker::kPackedDiff, F());
      const std::shared_ptr<const Por::View::Unit> next = Por::Util::ApplyDiffShared(version, *change, F());
      if (next == nullptr) {
        state.SkipWithError("the change was not applied as a shared version");
        return;
      }
      const double ns = NanosecondsPerElement(
          [&](const Fixture&) { benchmark::DoNotOptimize(Por::Util::CreatePackedDiff(*version, *next, F())); },
          Fixture(), n);
      state.counters["ns@" + std::to_string(n)] = ns;
      if (n == 1000) at_1000 = ns;
      if (n == 100000) at_100000 = ns;
    }
    state.counters["ratio"] = at_100000 / at_1000;
  }
}

struct Registrar {
  Registrar() {
    // glibc hands freed memory at the top of the heap back to the system and takes it again on
    // the next run, page fault by page fault, once a run frees more than its trim threshold: the
    // large sizes would measure that policy rather than the unit code. Keep freed memory.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    const std::pair<const char*, Maker> shapes[] = {{"properties", &Properties}, {"traits", &Traits}};
    const std::pair<const char*, void (*)(const Fixture&)> operations[] = {
        {"read", &Read}, {"copy", &Copy}, {"equal", &Equal}, {"order", &Order}, {"diff", &Diff}, {"apply", &Apply}};
    for (const auto& shape : shapes) {
      for (const auto& operation : operations) {
        std::string name = std::string("Wide/") + operation.first + "/" + shape.first;
        Maker make = shape.second;
        Operation op = operation.second;
        benchmark::RegisterBenchmark(name.c_str(), [make, op](benchmark::State& state) { RunWide(state, make, op); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
    }
    benchmark::RegisterBenchmark("Wide/apply/array-removing-half", &RunArrayRemoval)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Wide/diff/versions-one-changed", &RunVersionDiff)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
} registrar;

}  // namespace
