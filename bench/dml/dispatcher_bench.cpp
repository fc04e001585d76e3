// A core's notification path: 1,000,000 committed changes posted by 1 or 4 producer threads to the
// notification dispatcher, which offers each to every dynamic content reader (one-property
// patterns: each change matches exactly one reader; nobody reads the queues while the clock runs).
// The floor feeds the same readers through a plain mutex and condition-variable queue drained by one
// thread. Counters: messages per second of both, and ratio = dispatcher time / floor time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "dml/client/options/pattern_factory.h"
#include "dml/server/content_readers.h"
#include "dml/server/message_dispatcher.h"
#include "dml/server/message_filters.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

constexpr int kMessages = 1000000;
constexpr int kPool = 1000;

using Clock = std::chrono::steady_clock;

struct Fixture {
  explicit Fixture(int readers) : patterns(Dml::NewPatternFactory()) {
    Por::Construction::InMemoryUnitFactory& f = *Por::Construction::InMemoryUnitFactory::Instance();
    for (int i = 0; i < kPool; ++i) {
      std::unique_ptr<Por::Construction::Unit> object = f.CreateComposite();
      Common::Guid id{};
      id.data1 = static_cast<uint32_t>(i);
      std::unique_ptr<Por::Construction::Unit> key = f.CreateGuid(id);
      Por::Util::AddTrait(*key, "PrimaryKey", f.CreateNil(), f);
      Por::Util::AddProperty(*object, "ID", std::move(key), f);
      Por::Util::AddProperty(*object, "v", f.CreateDWord(static_cast<uint32_t>(i % readers)), f);
      pool.push_back(Dml::Message(nullptr, std::shared_ptr<const Por::View::Unit>(std::move(object))));
    }
    for (int r = 0; r < readers; ++r) {
      std::unique_ptr<Por::Construction::Unit> pattern = f.CreateComposite();
      Por::Util::AddProperty(*pattern, "v", f.CreateDWord(static_cast<uint32_t>(r)), f);
      pattern_units.emplace_back(std::move(pattern));
    }
  }
  std::unique_ptr<Dml::ObjectPattern> Pattern(int r) const { return patterns->Create(pattern_units[r]); }

  std::unique_ptr<Dml::PatternFactory> patterns;
  std::vector<Dml::Message> pool;
  std::vector<std::shared_ptr<const Por::View::Unit>> pattern_units;
};

template <class Post>
void Produce(int producers, Post post, const Fixture& fixture) {
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = p; i < kMessages; i += producers) post(fixture.pool[i % kPool]);
    });
  }
  for (auto& t : threads) t.join();
}

double RunDispatcher(const Fixture& fixture, int producers, int readers) {
  Dml::MessageDispatcher dispatcher;
  std::vector<std::unique_ptr<Dml::ContentReader>> content;
  for (int r = 0; r < readers; ++r) {
    content.push_back(Dml::MakeDynamicContentReader(dispatcher, fixture.Pattern(r), nullptr));
    content.back()->Start();
  }
  struct Marker : Async::ObjectConsumer<Dml::Message> {
    bool Consume(const Dml::Message& m) override {
      if (!m.before && !m.after) done.set_value();
      return false;
    }
    std::promise<void> done;
  };
  auto marker = std::make_shared<Marker>();
  dispatcher.AddConsumer(marker);
  std::future<void> done = marker->done.get_future();
  const Clock::time_point start = Clock::now();
  Produce(producers, [&](const Dml::Message& m) { dispatcher.Consume(m); }, fixture);
  dispatcher.Consume(Dml::Message());
  done.wait();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A plain queue: producers append under a mutex and notify; one thread swaps the batch out and
// offers each message to every reader.
double RunFloor(const Fixture& fixture, int producers, int readers) {
  std::vector<std::shared_ptr<Dml::FilteringQueue>> queues;
  for (int r = 0; r < readers; ++r) queues.push_back(std::make_shared<Dml::FilteringQueue>(fixture.Pattern(r)));
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<Dml::Message> pending;
  const Clock::time_point start = Clock::now();
  std::thread consumer([&] {
    std::vector<Dml::Message> working;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(mutex);
        ready.wait(hold, [&] { return !pending.empty(); });
        working.swap(pending);
      }
      for (const Dml::Message& m : working) {
        if (!m.before && !m.after) return;
        for (auto& queue : queues) queue->Consume(m);
      }
      working.clear();
    }
  });
  auto post = [&](const Dml::Message& m) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      pending.push_back(m);
    }
    ready.notify_one();
  };
  Produce(producers, post, fixture);
  post(Dml::Message());
  consumer.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_NotificationPath(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  const int readers = static_cast<int>(state.range(1));
  Fixture fixture(readers);
  double ours = 1e30;
  double floor = 1e30;
  for (auto _ : state) {
    const double t = RunDispatcher(fixture, producers, readers);
    ours = std::min(ours, t);
    floor = std::min(floor, RunFloor(fixture, producers, readers));
    state.SetIterationTime(t);
  }
  state.counters["msgs_per_s"] = kMessages / ours;
  state.counters["floor_msgs_per_s"] = kMessages / floor;
  state.counters["ratio"] = ours / floor;
}
BENCHMARK(BM_NotificationPath)
    ->ArgsProduct({{1, 4}, {1, 10, 100}})
    ->ArgNames({"producers", "readers"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
