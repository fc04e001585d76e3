// Setting an Async::Event with many waiting jobs: the cost per waiter should stay flat from 4,000
// to 40,000 waiters (the "per_waiter_ns" counter); a list walk per waiter would grow it tenfold.
#include <benchmark/benchmark.h>

#include <chrono>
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
  double total_ns = 0;
  for (auto _ : state) {
    Async::Event event;
    std::vector<std::shared_ptr<Async::Job>> jobs;
    jobs.reserve(waiters);
    for (int i = 0; i < waiters; ++i) jobs.push_back(event.Wait(handler));
    const auto start = std::chrono::steady_clock::now();
    event.Signal();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    total_ns += elapsed.count() * 1e9;
  }
  state.counters["per_waiter_ns"] = total_ns / (static_cast<double>(state.iterations()) * waiters);
}
BENCHMARK(BM_EventSet)->Arg(4000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
