// Version-1 rows against the flat form on the same object of about 200 values, in one run:
// - flatten: the version-1 flattener writing every record to a consumer, against
//   Por::Flat::ProduceUnitTuples handing every tuple to a processor;
// - diff: a one-property change turned into row changes as the version-1 store does it (old and new
//   state flattened into a Dml::Tuples::DiffBuilder, then Finish), against Por::Flat::BuildTupleDiff
//   of the stored old tuples and the new state's.
// The two sides alternate in every iteration; counters give microseconds of thread processor time
// per iteration for each side and their ratio (version 1 / flat form, lower is better).
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_objects.h"
#include "dml/sql/tuple_diff_builder.h"
#include "dml/sql/tuple_producer.h"
#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple_diff.h"
#include "por/flat/unit_tuples.h"
#include "por/util/unit_walker.h"

namespace {

using UnitPtr = std::unique_ptr<Por::Construction::Unit>;

double ThreadMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

UnitPtr MakeObject(uint32_t changed) { return VelrunBench::MakeTupleObject(changed); }

Common::Guid Subject() {
  Common::Guid guid;
  guid.data1 = 0x12345678;
  return guid;
}

void Flatten(const Por::View::Unit& unit, Dml::Tuples::TupleConsumer& consumer) {
  Dml::SubjectGuidDecorator decorator(Subject(), consumer);
  std::unique_ptr<Por::Util::UnitWalker> producer = Dml::CreateTupleProducer(decorator);
  Por::Util::WalkValueFirstGuide guide;
  Por::Util::Walk(unit, guide, *producer);
}

struct RecordCounter final : Dml::Tuples::TupleConsumer {
  void Consume(const Dml::Tuples::Tuple&) override { ++count; }
  size_t count = 0;
};

struct TupleCounter final : Por::Flat::NullTupleProcessor {
  bool Process(const Por::Flat::Tuple&) override {
    ++count;
    return false;
  }
  size_t count = 0;
};

struct Sides {
  double v1 = 0;
  double flat = 0;
  void Report(benchmark::State& state) {
    state.counters["v1_us"] = v1 / state.iterations();
    state.counters["flat_us"] = flat / state.iterations();
    state.counters["ratio"] = v1 / flat;
  }
};

void BM_Flatten(benchmark::State& state) {
  UnitPtr object = MakeObject(7);
  Por::Flat::PredicateDictionary dictionary;
  Sides sides;
  size_t records = 0;
  for (auto _ : state) {
    double t0 = ThreadMicroseconds();
    RecordCounter v1;
    Flatten(*object, v1);
    double t1 = ThreadMicroseconds();
    TupleCounter flat;
    Por::Flat::ProduceUnitTuples(*object, Subject(), flat, dictionary);
    double t2 = ThreadMicroseconds();
    sides.v1 += t1 - t0;
    sides.flat += t2 - t1;
    records = v1.count;
    benchmark::DoNotOptimize(flat.count);
  }
  sides.Report(state);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_Flatten);

using Rows = VelrunBench::FlatRows;

void BM_DiffOneChange(benchmark::State& state) {
  UnitPtr before = MakeObject(7);
  UnitPtr after = MakeObject(700);
  Por::Flat::PredicateDictionary& dictionary = Por::Flat::PredicateDictionary::Global();
  Rows old_rows(dictionary);
  Por::Flat::ProduceUnitTuples(*before, Subject(), old_rows, dictionary);
  struct Updates final : Dml::Tuples::TupleUpdater {
    void Insert(const Dml::Tuples::Tuple&) override { ++count; }
    void Update(const Dml::Tuples::Tuple&) override { ++count; }
    void Delete(const Dml::Tuples::Tuple&) override { ++count; }
    size_t count = 0;
  };
  struct Reports final : Por::Flat::TupleDiff {
    void Added(const Por::Flat::Tuple&) override { ++count; }
    void Changed(const Por::Flat::Tuple&) override { ++count; }
    void Removed(const Por::Flat::Tuple&) override { ++count; }
    size_t count = 0;
  };
  Sides sides;
  for (auto _ : state) {
    double t0 = ThreadMicroseconds();
    Updates updates;
    Dml::Tuples::DiffBuilder builder(updates);
    Flatten(*before, builder.GetTuplesFiller());
    Flatten(*after, builder.GetDiffFiller());
    builder.Finish();
    double t1 = ThreadMicroseconds();
    Reports reports;
    Por::Flat::UnitTupleCollection new_tuples(*after, Subject(), Por::Flat::HeadPredicate::Instance(), dictionary);
    Por::Flat::BuildTupleDiff(old_rows, new_tuples, reports, dictionary);
    double t2 = ThreadMicroseconds();
    if (updates.count != 1 || reports.count != 1) state.SkipWithError("not one change");
    sides.v1 += t1 - t0;
    sides.flat += t2 - t1;
  }
  sides.Report(state);
}
BENCHMARK(BM_DiffOneChange);

}  // namespace
