// What activity listening costs over a plain subscription: one in-memory local database holds 1,000
// activity records; 10,000 updates (each a new "Progress" of one activity, round robin) are
// committed through its editor. The floor is a plain subscription to the activities read in a loop
// by a reader that only counts its updates; the listen job over the same view on a fresh database
// with the same records counts its progress events. Both see the same updates.
//
// mode:live     the clock runs from the first commit to the last change received: commits and
//               deliveries overlap, as they do in use.
// mode:backlog  the core's notification thread is held (a gate subscriber blocks in its reader)
//               while the updates are committed; the clock runs from its release to the last
//               change received: delivery alone.
// Counters: events_per_s (listen), floor_changes_per_s (plain subscription), ratio = events_per_s /
// floor_changes_per_s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/text.h"
#include "dml/client/actions/dml_actions.h"
#include "dml/object_key.h"
#include "dml/server/local_database.h"
#include "por/in_memory_unit_factory.h"
#include "por/object_properties.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "tol/history/activity.h"
#include "tol/listening/activity_listen_job.h"

namespace {

constexpr uint32_t kActivities = 1000;
constexpr uint32_t kUpdates = 10000;

using Clock = std::chrono::steady_clock;
using Unit = std::unique_ptr<Por::Construction::Unit>;
using Shared = std::shared_ptr<const Por::View::Unit>;
using Activity = Tol::History::Plain::Activity;

Por::Construction::InMemoryUnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

Common::Error RunSync(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  return Async::ExecuteSync(action);
}

void Check(const Common::Error& error) {
  if (error) throw error;
}

void Assign(Activity& activity, const Por::NameRef& name, Unit value) {
  Por::Util::ClearPropertyNilTrait(activity.GetUnit(), name);
  Por::Modification::SetPropertySievingIsEmpty(value.get(), activity.GetUnit(), name, F());
}

Unit MakeActivity(uint32_t n, uint32_t progress) {
  Activity activity(F());
  Common::Guid id{};
  id.data1 = n;
  id.data3 = 0x4000;
  Assign(activity, Activity::IDProperty(), F().CreateGuid(id));
  Assign(activity, Activity::StateProperty(), F().CreateDWord(1));
  Assign(activity, Activity::ProgressProperty(), F().CreateDWord(progress));
  return activity.CreateUnit();
}

// Built before any clock runs.
struct Writes {
  std::vector<Shared> activities;
  std::vector<std::pair<Shared, Shared>> updates;  // key, packed diff
};

Writes MakeWrites() {
  Writes writes;
  std::vector<Unit> last;
  for (uint32_t n = 0; n < kActivities; ++n) {
    last.push_back(MakeActivity(n, 0));
    writes.activities.push_back(Shared(Por::Util::CopyUnit(*last.back(), F())));
  }
  for (uint32_t step = 0; step < kUpdates; ++step) {
    const uint32_t n = step % kActivities;
    Unit next = MakeActivity(n, step + 1);
    writes.updates.emplace_back(Shared(Por::Util::CopyUnit(Dml::GetObjectKey(*next), F())),
                                Shared(Por::Util::CreatePackedDiff(*last[n], *next, F())));
    last[n] = std::move(next);
  }
  return writes;
}

// Counts up to a target and notes when it was reached.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (++count_ == target_) {
      reached_ = Clock::now();
      done_.notify_all();
    }
  }
  void Reset(uint32_t target) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = 0;
    target_ = target;
  }
  Clock::time_point Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return count_ >= target_; });
    return reached_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  uint32_t count_ = 0;
  uint32_t target_ = 0;
  Clock::time_point reached_;
};

class CountingReader : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  explicit CountingReader(Counter& updates) : updates_(updates) {}
  void OnReport(const Por::View::Unit&) override {}
  void OnCreated(const Por::View::Unit&) override {}
  void OnUpdated(const Por::View::Unit&, const Por::View::Unit&) override { updates_.Add(); }
  void OnDeleted(const Por::View::Unit&) override {}

 private:
  Counter& updates_;
};

class CountingListener : public Runtime::ActivityListener {
 public:
  CountingListener(Counter& seen, Counter& progress) : seen_(seen), progress_(progress) {}
  void OnInInterest(const Activity&) override { seen_.Add(); }
  void OnStarted(const Common::Guid&) override {}
  void OnCompleted(const Common::Guid&) override {}
  void OnProgress(const Common::Guid&, const Por::View::Unit&) override { progress_.Add(); }
  void OnResult(const Common::Guid&, const Por::View::Unit&) override {}
  void OnCompletion(const Common::Guid&, const Por::View::Unit&) override {}
  void OnEscalate(const Common::Guid&, const Por::View::Unit&) override {}
  void OnResume(const Common::Guid&, const Por::View::Unit&) override {}
  void OnListenFailure(const Common::Error&) override {}
  void OnOutOfInterest(const Common::Guid&) override {}

 private:
  Counter& seen_;
  Counter& progress_;
};

// Holds the core's notification thread inside its reader until opened.
class Gate : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit&) override {}
  void OnCreated(const Por::View::Unit&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void OnUpdated(const Por::View::Unit&, const Por::View::Unit&) override {}
  void OnDeleted(const Por::View::Unit&) override {}
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

Dml::ViewSpec TypeView(const Common::WString& type) {
  Unit pattern = F().CreateComposite();
  Por::Util::AddTrait(*pattern, "Is", F().CreateString(type), F());
  return Dml::ViewSpec(Shared(std::move(pattern)), nullptr);
}

// The database with its records and, in backlog mode, the gate closed over the notification thread.
class Bed {
 public:
  Bed(const Writes& writes, bool backlog) : db_(Dml::OpenLocalDatabase(u"in-memory://", F())), writes_(writes) {
    for (const Shared& activity : writes.activities) {
      Check(RunSync([&](Async::ActionHandler& h) { return db_.editor->Register(activity, h); }));
    }
    if (!backlog) return;
    Check(RunSync([&](Async::ActionHandler& h) {
      return db_.post_office->Subscribe(TypeView(u"BenchGate"), gate_, gate_subscription_, h);
    }));
    gate_news_ = std::make_unique<Dml::Actions::ReadNewsCyclic>(*gate_subscription_, gate_);
    gate_reading_ = gate_news_->Execute(gate_end_);
  }
  ~Bed() {
    gate_.Open();
    if (gate_reading_) {
      gate_reading_->Cancel();
      gate_end_.Wait(0);
    }
  }

  Dml::LocalDatabase& db() { return db_; }

  // Live: the clock starts before the first commit. Backlog: the gate closes, the updates are
  // committed, and the clock starts when it opens.
  Clock::time_point Commit() {
    Clock::time_point start = Clock::now();
    if (gate_reading_) {
      Unit gate = F().CreateComposite();
      Por::Util::AddTrait(*gate, "Is", F().CreateString(u"BenchGate"), F());
      Common::Guid id{};
      id.data1 = 0xFFFFFFFF;
      Unit key = F().CreateGuid(id);
      Por::Util::AddFlagTrait(*key, "PrimaryKey", F());
      Por::Util::AddProperty(*gate, "ID", std::move(key), F());
      const Shared shared(std::move(gate));
      Check(RunSync([&](Async::ActionHandler& h) { return db_.editor->Register(shared, h); }));
      gate_.WaitEntered();
    }
    for (const auto& update : writes_.updates) {
      Check(RunSync([&](Async::ActionHandler& h) { return db_.editor->Update(update.first, update.second, h); }));
    }
    if (gate_reading_) {
      start = Clock::now();
      gate_.Open();
    }
    return start;
  }

 private:
  Dml::LocalDatabase db_;
  const Writes& writes_;
  Gate gate_;
  std::unique_ptr<Dml::Subscription> gate_subscription_;
  std::unique_ptr<Dml::Actions::ReadNewsCyclic> gate_news_;
  Async::WaitingHandler gate_end_{false};
  std::shared_ptr<Async::Job> gate_reading_;
};

double RunFloor(const Writes& writes, bool backlog) {
  Bed bed(writes, backlog);
  Counter updates;
  updates.Reset(kUpdates);
  CountingReader reader(updates);
  std::unique_ptr<Dml::Subscription> subscription;
  const Dml::ViewSpec view = TypeView(Activity::TypeName());
  Check(RunSync([&](Async::ActionHandler& h) { return bed.db().post_office->Subscribe(view, reader, subscription, h); }));
  Dml::Actions::ReadNewsCyclic news(*subscription, reader);
  Async::WaitingHandler end(false);
  std::shared_ptr<Async::Job> reading = news.Execute(end);
  const Clock::time_point start = bed.Commit();
  const double seconds = std::chrono::duration<double>(updates.Wait() - start).count();
  if (reading) reading->Cancel();
  end.Wait(0);
  return seconds;
}

double RunListen(const Writes& writes, bool backlog) {
  Bed bed(writes, backlog);
  Counter seen, progress;
  seen.Reset(kActivities);
  progress.Reset(kUpdates);
  CountingListener listener(seen, progress);
  Async::WaitingHandler end(false);
  auto job = std::make_shared<Runtime::ActivityListenJob>(TypeView(Activity::TypeName()), listener,
                                                          *bed.db().post_office, F(), Runtime::kAllActivityEvents);
  job->Start(end);
  seen.Wait();
  progress.Reset(kUpdates);  // the initial report's progress events do not count
  const Clock::time_point start = bed.Commit();
  const double seconds = std::chrono::duration<double>(progress.Wait() - start).count();
  job->Cancel();
  end.Wait(0);
  return seconds;
}

void BM_Listen(benchmark::State& state) {
  const bool backlog = state.range(0) != 0;
  const Writes writes = MakeWrites();
  double floor = 1e30, listen = 1e30;
  for (auto _ : state) {
    try {
      floor = std::min(floor, RunFloor(writes, backlog));
      const double seconds = RunListen(writes, backlog);
      listen = std::min(listen, seconds);
      state.SetIterationTime(seconds);
    } catch (const Common::Error& error) {
      state.SkipWithError(Common::ToUtf8(Common::Error::ToText(error)).c_str());
      break;
    }
  }
  if (state.error_occurred()) return;
  state.SetLabel(backlog ? "backlog" : "live");
  state.counters["events_per_s"] = kUpdates / listen;
  state.counters["floor_changes_per_s"] = kUpdates / floor;
  state.counters["ratio"] = floor / listen;
}
BENCHMARK(BM_Listen)->Arg(0)->Arg(1)->ArgName("backlog")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
