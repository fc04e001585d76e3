// The flat form on an object of about 200 tuples: units to tuples, tuples back to a unit, and the
// tuple diff of a one-property change, as a tuple store runs them on every write and read.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_objects.h"
#include "por/flat/predicate_dictionary.h"
#include "por/flat/traveller.h"
#include "por/flat/tuple_diff.h"
#include "por/flat/unit_tuples.h"
#include "por/in_memory_unit_factory.h"

namespace {

using Por::Construction::InMemoryUnitFactory;
using UnitPtr = std::unique_ptr<Por::Construction::Unit>;

InMemoryUnitFactory& F() { return *InMemoryUnitFactory::Instance(); }

UnitPtr MakeObject(uint32_t changed) { return VelrunBench::MakeTupleObject(changed); }

using Rows = VelrunBench::FlatRows;

class Counter final : public Por::Flat::NullTupleProcessor {
 public:
  bool Process(const Por::Flat::Tuple&) override {
    ++count;
    return false;
  }
  size_t count = 0;
};

void BM_UnitToTuples(benchmark::State& state) {
  Por::Flat::PredicateDictionary dictionary;
  UnitPtr object = MakeObject(7);
  Common::Guid subject;
  for (auto _ : state) {
    Counter counter;
    Por::Flat::ProduceUnitTuples(*object, subject, counter, dictionary);
    benchmark::DoNotOptimize(counter.count);
  }
}
BENCHMARK(BM_UnitToTuples);

void BM_TuplesToUnit(benchmark::State& state) {
  Por::Flat::PredicateDictionary dictionary;
  UnitPtr object = MakeObject(7);
  Common::Guid subject;
  subject.data1 = 1;
  Rows rows(dictionary);
  Por::Flat::ProduceUnitTuples(*object, subject, rows, dictionary);
  state.counters["tuples"] = static_cast<double>(rows.size());
  for (auto _ : state) {
    struct Sink final : Por::Flat::Traveller::Consumer {
      bool Process(UnitPtr& unit) override {
        benchmark::DoNotOptimize(unit.get());
        return false;
      }
    } sink;
    Por::Flat::Traveller traveller(sink, dictionary, F());
    rows.ForEach(traveller);
  }
}
BENCHMARK(BM_TuplesToUnit);

void BM_TupleDiffOneChange(benchmark::State& state) {
  Por::Flat::PredicateDictionary& dictionary = Por::Flat::PredicateDictionary::Global();
  UnitPtr before = MakeObject(7);
  UnitPtr after = MakeObject(700);
  Rows old_rows(dictionary);
  Por::Flat::ProduceUnitTuples(*before, Common::Guid(), old_rows, dictionary);
  struct Reports final : Por::Flat::TupleDiff {
    void Added(const Por::Flat::Tuple&) override { ++count; }
    void Changed(const Por::Flat::Tuple&) override { ++count; }
    void Removed(const Por::Flat::Tuple&) override { ++count; }
    size_t count = 0;
  };
  for (auto _ : state) {
    Reports reports;
    Por::Flat::UnitTupleCollection new_tuples(*after, Common::Guid(), Por::Flat::HeadPredicate::Instance(), dictionary);
    Por::Flat::BuildTupleDiff(old_rows, new_tuples, reports, dictionary);
    benchmark::DoNotOptimize(reports.count);
  }
}
BENCHMARK(BM_TupleDiffOneChange);

}  // namespace
