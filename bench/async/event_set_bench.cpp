// Setting an Async::Event with many waiting jobs: the cost per waiter should stay flat from 4,000
// to 40,000 waiters (the "per_waiter_ns" counter); a list walk per waiter would grow it tenfold.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "async/action.h"
#include "async/event.h"

namespace {

class CountingHandler : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error) override { ++count; }
  int count = 0;
};

void BM_EventSet(benchmark::State& state) {
  const int waiters = static_cast<int>(state.range(0));
  CountingHandler handler;
  for (auto _ : state) {
    state.PauseTiming();
    Async::Event event;
    std::vector<std::shared_ptr<Async::Job>> jobs;
    jobs.reserve(waiters);
    for (int i = 0; i < waiters; ++i) jobs.push_back(event.Wait(handler));
    state.ResumeTiming();
    event.Signal();
    state.PauseTiming();
    jobs.clear();
    state.ResumeTiming();
  }
  state.counters["per_waiter_ns"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * waiters, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_waiter_ns"] = state.counters["per_waiter_ns"] * 1e9;
}
BENCHMARK(BM_EventSet)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
