// A burst of 10,000 tasks through the process-wide service. Every task takes a pooled worker at
// once (there is no queue), so the burst costs as many threads as tasks run together: the counters
// give the highest number of tasks running at once, the threads of the process at that peak and
// after the burst (parked workers), and the time of the whole burst.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/action.h"
#include "async/service.h"

namespace {

constexpr int kTasks = 10000;

int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

class PeakObserver : public Async::ServiceObserver {
 public:
  void OnNotification(uint32_t) override {}
  void OnConcurrencyMaximum(uint32_t running) override {
    uint32_t seen = peak.load();
    while (running > seen && !peak.compare_exchange_weak(seen, running)) {
    }
  }
  std::atomic<uint32_t> peak{0};
};

// Held tasks wait until the whole burst has been submitted: every task runs at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

class SleepingWork : public Async::Work {
 public:
  SleepingWork(int sleep_us, Gate& gate) : sleep_us_(sleep_us), gate_(gate) {}
  Common::Error Run() override {
    if (sleep_us_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(sleep_us_));
    if (sleep_us_ < 0) {
      std::unique_lock<std::mutex> lock(gate_.mutex);
      gate_.opened.wait(lock, [this] { return gate_.open; });
    }
    return Common::Error();
  }
  void Cancel() override {}

 private:
  const int sleep_us_;
  Gate& gate_;
};

class CountingHandler : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error) override {
    if (done.fetch_add(1) + 1 == kTasks) {
      std::lock_guard<std::mutex> lock(mutex);
      all_done.notify_all();
    }
  }
  std::atomic<int> done{0};
  std::mutex mutex;
  std::condition_variable all_done;
};

// Arg: how long each task sleeps, in microseconds; -1: held until the burst has been submitted.
void BM_TaskBurst(benchmark::State& state) {
  const int sleep_us = static_cast<int>(state.range(0));
  uint32_t peak = 0;
  int threads_at_peak = 0, threads_after = 0, threads_before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Async::Detail::DestroyService(true);  // a fresh service: no parked workers from the last round
    Async::Service& service = *Async::Service::Instance();
    auto observer = std::make_shared<PeakObserver>();
    service.GetObserverRegistry().AddObserver(observer);
    Gate gate;
    std::vector<std::unique_ptr<SleepingWork>> work;
    work.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) work.push_back(std::make_unique<SleepingWork>(sleep_us, gate));
    CountingHandler handler;
    std::atomic<bool> sampling{true};
    std::atomic<int> max_threads{0};
    threads_before = ProcessThreads();
    std::thread sampler([&] {
      while (sampling.load()) {
        const int n = ProcessThreads();
        if (n > max_threads.load()) max_threads.store(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    state.ResumeTiming();

    for (int i = 0; i < kTasks; ++i) service.RunTask(*work[i], handler);
    {
      std::lock_guard<std::mutex> lock(gate.mutex);
      gate.open = true;
    }
    gate.opened.notify_all();
    {
      std::unique_lock<std::mutex> lock(handler.mutex);
      handler.all_done.wait(lock, [&] { return handler.done.load() == kTasks; });
    }

    state.PauseTiming();
    sampling.store(false);
    sampler.join();
    peak = observer->peak.load();
    threads_at_peak = max_threads.load();
    threads_after = ProcessThreads();
    service.GetObserverRegistry().RemoveObserver(observer.get());
    state.ResumeTiming();
  }
  state.counters["tasks"] = kTasks;
  state.counters["peak_running_tasks"] = peak;
  state.counters["threads_before"] = threads_before;
  state.counters["threads_at_peak"] = threads_at_peak;
  state.counters["threads_after"] = threads_after;
  state.counters["us_per_task"] =
      benchmark::Counter(kTasks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_TaskBurst)->Arg(0)->Arg(1000)->Arg(10000)->Arg(-1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
