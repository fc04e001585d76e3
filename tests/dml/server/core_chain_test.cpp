// A local core with the layers of its post-office and editor chains in place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "async/errors.h"
#include "async/job_control.h"
#include "async/service.h"
#include "async/stack.h"
#include "common/text.h"
#include "dml/client/actions/dml_actions.h"
#include "dml/client/options/report_options.h"
#include "dml/server/core_dispatcher.h"
#include "dml/server/core_impl.h"
#include "dml/server/core_matchers.h"
#include "dml/server/local_database.h"
#include "dml/server/managed_core.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/recording_reader.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "support/trace_capture.h"

namespace {

using namespace Por::Testing;
using DmlTest::RecordingReader;
using DmlTest::RunSync;
using Log = std::vector<std::string>;

// KeyedObject(n) of class "Example::Item".
Dml::UnitPtr Item(uint32_t n) { return Dml::UnitPtr(With(DmlTest::KeyedObject(n), "Is", Str(u"Example::Item"))); }

Dml::ViewSpec Items(UnitPtr options = nullptr) {
  return Dml::ViewSpec(Dml::UnitPtr(With(Comp({}), "Is", Str(u"Example::Item"))),
                       options ? Dml::UnitPtr(std::move(options)) : nullptr);
}

void Store(Dml::ObjectRegistry& editor, uint32_t first, uint32_t last) {
  for (uint32_t n = first; n <= last; ++n) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor.Register(Item(n), h); }));
  }
}

std::set<uint32_t> Numbers(const Log& log) {
  std::set<uint32_t> numbers;
  for (const std::string& line : log) numbers.insert(std::stoul(line.substr(line.find(' ') + 1)));
  return numbers;
}

TEST(CoreChain, AReportThroughTheActionsReturnsEveryObject) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  Store(*db.editor, 1, 50);
  RecordingReader reader;
  Dml::Actions::Report report(Items(), *db.post_office, reader);
  ASSERT_FALSE(Async::ExecuteSync(report));
  std::set<uint32_t> expected;
  for (uint32_t n = 1; n <= 50; ++n) expected.insert(n);
  EXPECT_EQ(Numbers(reader.Log()), expected);
  EXPECT_EQ(reader.Log().size(), 50u);
}

TEST(CoreChain, AReentrantCallbackMayWaitForARequestOnTheSameCore) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  Store(*db.editor, 1, 3);
  RecordingReader reader, nested;
  std::atomic<int> nested_results{0};
  reader.hook = [&](size_t) {
    // The producing report still runs behind the core's gateway while this waits.
    const Common::Error result =
        RunSync([&](Async::ActionHandler& h) { return db.post_office->Report(Items(), nested, h); });
    if (!result) ++nested_results;
  };
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return db.post_office->Report(Items(Comp({{"ReentrantNotifications", Bool(true)}})), reader, h);
  }));
  EXPECT_EQ(Numbers(reader.Log()), (std::set<uint32_t>{1, 2, 3}));
  EXPECT_EQ(nested_results.load(), 3);
  EXPECT_EQ(nested.Log().size(), 9u);
}

// A subscription of any kind destroyed while its read waits for changes ends that read with the
// cancellation, once, and later writes reach no one.
TEST(CoreChain, ASubscriptionDestroyedWhileAReadWaitsEndsTheRead) {
  struct Kind {
    const char* name;
    std::function<UnitPtr()> options;
  };
  const Kind kinds[] = {
      {"plain", [] { return UnitPtr(); }},
      {"capped", [] { return Comp({{"Dml::DataStreamLimit", DW(3)}}); }},
      {"reentrant", [] { return Comp({{"ReentrantNotifications", Bool(true)}}); }},
      {"full objects", [] { return Comp({{"FullObjectNotifications", Bool(true)}}); }},
  };
  class Ending final : public Async::ActionHandler {
   public:
    void OnCompletion(Common::Error result) override {
      std::lock_guard<std::mutex> hold(mutex_);
      results_.push_back(std::move(result));
      done_.notify_all();
    }
    std::vector<Common::Error> Wait() {
      std::unique_lock<std::mutex> hold(mutex_);
      done_.wait_for(hold, std::chrono::seconds(10), [&] { return !results_.empty(); });
      return results_;
    }

   private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<Common::Error> results_;
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (int round = 0; round < 20; ++round) {
      Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
      Store(*db.editor, 1, 2);
      RecordingReader initial, changes;
      std::unique_ptr<Dml::Subscription> subscription;
      ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
        return db.post_office->Subscribe(Items(kind.options()), initial, subscription, h);
      }));
      Ending ending;
      const std::shared_ptr<Async::Job> read = subscription->Read(changes, ending);
      subscription.reset();
      const std::vector<Common::Error> results = ending.Wait();
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].GetCode(), Async::kErrorCancelled) << Common::ToUtf8(Common::Error::ToText(results[0]));
      Store(*db.editor, 3, 4);
      EXPECT_TRUE(changes.Log().empty());
      EXPECT_EQ(ending.Wait().size(), 1u);
    }
  }
}

TEST(CoreChain, ACappedSubscriptionHandsOverItsSnapshotInSlices) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  Store(*db.editor, 1, 5);
  RecordingReader initial;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return db.post_office->Subscribe(Items(Comp({{"Dml::DataStreamLimit", DW(2)}})), initial, subscription, h);
  }));
  EXPECT_EQ(initial.Log().size(), 2u);
  std::set<uint32_t> seen = Numbers(initial.Log());
  for (size_t expected : {2u, 1u}) {
    RecordingReader reader;
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(reader, h); }));
    ASSERT_EQ(reader.Log().size(), expected);
    for (const std::string& line : reader.Log()) EXPECT_EQ(line.rfind("created ", 0), 0u) << line;
    const std::set<uint32_t> numbers = Numbers(reader.Log());
    seen.insert(numbers.begin(), numbers.end());
  }
  EXPECT_EQ(seen, (std::set<uint32_t>{1, 2, 3, 4, 5}));
  // Then the core's own subscription is read.
  Store(*db.editor, 6, 6);
  RecordingReader later;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(later, h); }));
  EXPECT_EQ(later.Log(), Log{"created 6"});
}

// The process-wide service, with stack recording switched on.
class RecordingStacks : public Async::Service {
 public:
  RecordingStacks() : real_(*Async::Service::Instance()) {
    stacks_.SetEnabled(true);
    Async::Detail::SetServiceOverride(this);
  }
  ~RecordingStacks() override { Async::Detail::SetServiceOverride(nullptr); }

  std::shared_ptr<Async::Job> RunTask(Async::Work& work, Async::ActionHandler& handler) override {
    return real_.RunTask(work, handler);
  }
  void RegisterThreadEnvironment(std::unique_ptr<Async::ThreadEnvironmentAccessor> accessor) override {
    real_.RegisterThreadEnvironment(std::move(accessor));
  }
  std::shared_ptr<Async::ThreadEnvironment> CaptureThreadEnvironment() override {
    return real_.CaptureThreadEnvironment();
  }
  Async::ThreadEnvironmentAccessor& GetThreadEnvironmentAccessor() override {
    return real_.GetThreadEnvironmentAccessor();
  }
  void DeliverCompletion(Async::ActionHandler& handler, Common::Error result,
                         std::shared_ptr<Async::ThreadEnvironment> environment) override {
    real_.DeliverCompletion(handler, std::move(result), std::move(environment));
  }
  Async::TimeoutService& GetTimeoutService() override { return real_.GetTimeoutService(); }
  Async::ExecutionService& GetExecutionService() override { return real_.GetExecutionService(); }
  Async::StackService& GetStackService() override { return stacks_; }
  Async::ObserverRegistry& GetObserverRegistry() override { return real_.GetObserverRegistry(); }
  Async::SynchronizationCallbackStorage& GetSynchronizationCallbackStorage() override {
    return real_.GetSynchronizationCallbackStorage();
  }
  Async::MetronomeProvider& GetMetronomeProvider() override { return real_.GetMetronomeProvider(); }

 private:
  Async::Service& real_;
  Async::Detail::StackService stacks_;
};

TEST(CoreChain, WithStackRecordingOnWritesAreCheckedAndTheCoreKeepsItsArguments) {
  RecordingStacks stacks;
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  auto& core = dynamic_cast<Dml::CoreImpl&>(
      db.dispatcher->GetCoreDispatcher()->FindCore(Dml::MakeMatcherById(0))->core->GetCore());
  EXPECT_EQ(core.GetEditorChain(), (Log{"ContractCheck", "Monitoring", "Editor"}));
  velrun_test::TraceCapture trace;
  Store(*db.editor, 1, 1);
  Async::WaitingHandler done(false);
  {
    UnitPtr changed = With(DmlTest::KeyedObject(1, {{"Size", DW(3)}}), "Is", Str(u"Example::Item"));
    Dml::UnitPtr patch(Por::Util::CreatePackedDiff(*Item(1), *changed, F()));
    db.editor->Update(Dml::UnitPtr(DmlTest::KeyOf(1)), patch, done);
  }  // the caller lets the patch go at once: the core holds it until the write has completed
  const Common::Error updated = done.Wait(0);
  EXPECT_FALSE(updated) << Common::ToUtf8(updated.GetText());
  for (const auto& traced : trace.Errors()) {
    EXPECT_EQ(Common::ToUtf8(traced.second.GetText()).find("is out of date"), std::string::npos);
  }
}

// The "CounterValue" of the counter object last handed over (full objects).
class CountReader : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& counter) override {
    count = Dml::ReportOptions::GetCounterValue(counter);
    ++reports;
  }
  void OnCreated(const Por::View::Unit&) override { ++others; }
  void OnUpdated(const Por::View::Unit&, const Por::View::Unit& counter) override {
    count = Dml::ReportOptions::GetCounterValue(counter);
  }
  void OnDeleted(const Por::View::Unit&) override { ++others; }

  std::atomic<uint32_t> count{0};
  std::atomic<int> reports{0};
  std::atomic<int> others{0};
};

// Writers commit while subscribers of every kind come and go: each subscriber sees every object
// exactly once, in its snapshot or in a later read, and each counter ends at the number stored.
TEST(CoreChain, ConcurrentCommitsAndSubscribesDeliverEveryLaterChangeOnce) {
  constexpr uint32_t kWriters = 4, kPerWriter = 120, kObjects = kWriters * kPerWriter;
  constexpr uint32_t kEnd = 0xFFFF;  // stored last: a subscriber has read everything once it has seen it
  struct Kind {
    const char* name;
    bool counting;
    std::function<UnitPtr()> options;
  };
  const auto counter = [](std::initializer_list<Prop> more) {
    UnitPtr options = DmlTest::CounterOptions();
    Set(*options, "FullObjectNotifications", Bool(true));
    for (const Prop& prop : more) Set(*options, prop.name, Por::Util::CopyUnit(*prop.unit, F()));
    return options;
  };
  const Kind kinds[] = {
      {"plain", false, [] { return UnitPtr(); }},
      {"capped", false, [] { return Comp({{"Dml::DataStreamLimit", DW(3)}}); }},
      {"reentrant", false, [] { return Comp({{"ReentrantNotifications", Bool(true)}}); }},
      {"capped reentrant", false,
       [] { return Comp({{"Dml::DataStreamLimit", DW(2)}, {"ReentrantNotifications", Bool(true)}}); }},
      {"counting", true, [&] { return counter({}); }},
      {"counting capped", true, [&] { return counter({{"Dml::DataStreamLimit", DW(1)}}); }},
      {"counting reentrant", true, [&] { return counter({{"ReentrantNotifications", Bool(true)}}); }},
  };
  constexpr size_t kKinds = sizeof(kinds) / sizeof(kinds[0]), kSubscribers = 2 * kKinds;

  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  std::atomic<uint32_t> written{0};
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (uint32_t i = 0; i < kPerWriter; ++i) {
        const uint32_t n = 1 + w * kPerWriter + i;
        EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Item(n), h); }));
        ++written;
      }
    });
  }
  struct Outcome {
    const Kind* kind = nullptr;
    Log snapshot;
    Log changes;
    uint32_t count = 0;
    int counter_reports = 0;
    int other_calls = 0;
  };
  std::vector<Outcome> outcomes(kSubscribers);
  std::atomic<size_t> subscribed{0};
  std::vector<std::thread> subscribers;
  for (size_t s = 0; s < kSubscribers; ++s) {
    subscribers.emplace_back([&, s] {
      Outcome& outcome = outcomes[s];
      outcome.kind = &kinds[s % kKinds];
      // Spread the subscribes over the writes.
      while (written.load() < kObjects * s / kSubscribers) std::this_thread::yield();
      RecordingReader initial, changes;
      CountReader counter_reader;
      Dml::ReportReader& first = outcome.kind->counting ? static_cast<Dml::ReportReader&>(counter_reader) : initial;
      Dml::SubscriptionReader& later =
          outcome.kind->counting ? static_cast<Dml::SubscriptionReader&>(counter_reader) : changes;
      std::unique_ptr<Dml::Subscription> subscription;
      const Common::Error subscribe = RunSync([&](Async::ActionHandler& h) {
        return db.post_office->Subscribe(Items(outcome.kind->options()), first, subscription, h);
      });
      ++subscribed;
      ASSERT_FALSE(subscribe);
      for (;;) {
        if (outcome.kind->counting ? counter_reader.count.load() >= kObjects + 1
                                   : Numbers(changes.Log()).count(kEnd) != 0) {
          break;
        }
        ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(later, h); }));
      }
      outcome.snapshot = initial.Log();
      outcome.changes = changes.Log();
      outcome.count = counter_reader.count;
      outcome.counter_reports = counter_reader.reports;
      outcome.other_calls = counter_reader.others;
    });
  }
  for (std::thread& t : threads) t.join();
  // The end object is a later change for every subscriber, so it comes after everything held.
  while (subscribed.load() < kSubscribers) std::this_thread::yield();
  Store(*db.editor, kEnd, kEnd);
  for (std::thread& t : subscribers) t.join();

  std::set<uint32_t> all;
  for (uint32_t n = 1; n <= kObjects; ++n) all.insert(n);
  all.insert(kEnd);
  for (const Outcome& outcome : outcomes) {
    SCOPED_TRACE(outcome.kind->name);
    if (outcome.kind->counting) {
      EXPECT_EQ(outcome.count, all.size());
      EXPECT_EQ(outcome.counter_reports, 1);
      EXPECT_EQ(outcome.other_calls, 0);
      continue;
    }
    Log both = outcome.snapshot;
    both.insert(both.end(), outcome.changes.begin(), outcome.changes.end());
    EXPECT_EQ(both.size(), all.size());
    EXPECT_EQ(Numbers(both), all);
    for (const std::string& line : outcome.snapshot) EXPECT_EQ(line.rfind("report ", 0), 0u) << line;
    for (const std::string& line : outcome.changes) EXPECT_EQ(line.rfind("created ", 0), 0u) << line;
  }
  RecordingReader final_report;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.post_office->Report(Items(), final_report, h); }));
  EXPECT_EQ(final_report.Log().size(), all.size());
}

}  // namespace
