// The data gateway over the in-memory store: writes one at a time, views that see each committed
// change exactly once, triggers inside the commit, and Shutdown.
#include "dml/server/data_gateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/fake_service.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "dml/client/decorators/server_views.h"
#include "dml/db/memory_object_store.h"
#include "dml/dml_error.h"
#include "dml/server/central_trigger_registry.h"
#include "dml/server/disposables.h"
#include "dml/server/server_fixtures.h"
#include "dml/support/test_store.h"
#include "por/util/diff.h"

namespace {

using DmlTest::RunSync;
using Por::Testing::Comp;
using Por::Testing::F;
using ServerTest::NumberOf;
using ServerTest::Obj;

constexpr uint32_t kSentinel = 999999;

int64_t ValueOf(const Por::View::Unit& object) {
  const Por::View::Property* v = Por::Util::FindPropertyIn(&object, "v");
  return v == nullptr ? -1 : static_cast<int64_t>(Por::Util::GetUnitValue<uint32_t>(v->GetUnit()));
}

// Every object, with full objects in the notifications.
Dml::ViewSpec AllObjects() {
  using namespace Por::Testing;
  UnitPtr options = Comp({});
  Set(*options, "FullObjectNotifications", Bool(true));
  return Dml::ViewSpec(DmlTest::Share(Comp({{"n", Nil()}})), DmlTest::Share(std::move(options)));
}

// What one subscriber saw: the snapshot (n -> v) and the stream ("C<n>=<v>", "U<n>=<v>", "D<n>").
class Subscriber : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& object) override { snapshot[NumberOf(&object)] = ValueOf(object); }
  void OnCreated(const Por::View::Unit& object) override { Add(NumberOf(&object), "C", ValueOf(object)); }
  void OnUpdated(const Por::View::Unit&, const Por::View::Unit& after) override {
    Add(NumberOf(&after), "U", ValueOf(after));
  }
  void OnDeleted(const Por::View::Unit& before) override { Add(NumberOf(&before), "D", -1); }

  std::map<int64_t, int64_t> snapshot;
  std::map<int64_t, std::vector<std::string>> stream;
  bool sentinel = false;

 private:
  void Add(int64_t n, const char* kind, int64_t v) {
    if (n == kSentinel) {
      sentinel = true;
      return;
    }
    stream[n].push_back(std::string(kind) + (v >= 0 ? "=" + std::to_string(v) : ""));
  }
};

struct Core {
  explicit Core(Dml::ObjectStore& store) : provider(store, F()) {}
  Core() : Core(memory) {}

  Common::Error Write(const Dml::UnitPtr& object) {
    return RunSync([&](Async::ActionHandler& h) { return gateway->Register(object, h); });
  }
  Common::Error Set(uint32_t n, uint32_t from, uint32_t to) {
    Dml::UnitPtr patch = DmlTest::Share(Por::Util::CreatePackedDiff(*Obj(n, from), *Obj(n, to), F()));
    return RunSync([&](Async::ActionHandler& h) { return gateway->Update(DmlTest::Share(DmlTest::KeyOf(n)), patch, h); });
  }
  Common::Error Remove(uint32_t n) {
    return RunSync([&](Async::ActionHandler& h) { return gateway->Unregister(DmlTest::Share(DmlTest::KeyOf(n)), h); });
  }
  std::unique_ptr<Dml::Subscription> Subscribe(Subscriber& subscriber, Common::Error* error = nullptr,
                                               const Dml::ViewSpec& spec = AllObjects()) {
    std::unique_ptr<Dml::Subscription> out;
    Common::Error result = RunSync([&](Async::ActionHandler& h) {
      return gateway->SetView(
          Dml::MakeDynamicView(out, disposables, subscriber, Dml::PresentationSettings(spec, F())), spec, h);
    });
    if (error) *error = result;
    return out;
  }
  std::map<int64_t, int64_t> Report() {
    Subscriber reader;
    Dml::ViewSpec spec = AllObjects();
    EXPECT_TRUE(RunSync([&](Async::ActionHandler& h) {
                  return gateway->SetView(Dml::MakeStaticView(reader, Dml::PresentationSettings(spec, F())), spec, h);
                }).IsEmpty());
    return reader.snapshot;
  }
  // Reads until the sentinel object's creation has arrived.
  static void ReadToSentinel(Dml::Subscription& subscription, Subscriber& subscriber) {
    while (!subscriber.sentinel)
      ASSERT_TRUE(RunSync([&](Async::ActionHandler& h) { return subscription.Read(subscriber, h); }).IsEmpty());
  }

  std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  Dml::MemoryObjectStore memory{F(), *patterns};
  Dml::CoreStorageProvider provider;
  std::shared_ptr<Dml::CentralTriggerRegistry> triggers =
      std::make_shared<Dml::CentralTriggerRegistry>(F(), *patterns, nullptr);
  Dml::DisposableObjectRegistry disposables;
  std::unique_ptr<Dml::DataGateway> gateway = Dml::MakeDataGateway(*patterns, F(), provider, *triggers);
};

TEST(DataGateway, WritesReachTheStoreAndASubscriptionAndAReportSeesTheCommittedState) {
  Core core;
  ASSERT_TRUE(core.Write(Obj(1)).IsEmpty());
  Subscriber subscriber;
  std::unique_ptr<Dml::Subscription> subscription = core.Subscribe(subscriber);
  ASSERT_TRUE(subscription);
  EXPECT_EQ(subscriber.snapshot, (std::map<int64_t, int64_t>{{1, 0}}));
  ASSERT_TRUE(core.Write(Obj(2)).IsEmpty());
  ASSERT_TRUE(core.Set(1, 0, 7).IsEmpty());
  ASSERT_TRUE(core.Remove(2).IsEmpty());
  ASSERT_TRUE(core.Write(Obj(kSentinel)).IsEmpty());
  Core::ReadToSentinel(*subscription, subscriber);
  EXPECT_EQ(subscriber.stream, (std::map<int64_t, std::vector<std::string>>{{1, {"U=7"}}, {2, {"C=0", "D"}}}));
  EXPECT_EQ(core.Report(), (std::map<int64_t, int64_t>{{1, 7}, {kSentinel, 0}}));
  // A write's error reaches its caller unchanged and the gateway is free again.
  EXPECT_EQ(core.Remove(2).GetCode(), core.Remove(3).GetCode());
  EXPECT_NE(core.Remove(3).GetCode(), 0u);
  EXPECT_TRUE(core.Write(Obj(3)).IsEmpty());
}

TEST(DataGateway, AViewThatCannotBeSetUpFailsAndLeavesTheGatewayFree) {
  Core core;
  Subscriber subscriber;
  Common::Error error;
  EXPECT_FALSE(core.Subscribe(subscriber, &error, Dml::ViewSpec()));
  EXPECT_EQ(error.GetCode(), Dml::ErrorCode::kGeneral);
  EXPECT_TRUE(core.Write(Obj(1)).IsEmpty());
}

// A cancel that arrives while a view reports a long snapshot ends the view cancelled between two
// objects: nothing is reported after it, no subscription is handed out, and the gateway is free.
// The view runs inside the cancelled start (its store completes in place) or, mostly, on a worker
// after its job was handed out (its store completes there).
TEST(DataGateway, ACancelDuringALongInitialReportEndsTheViewCancelled) {
  constexpr uint32_t kObjects = 200;
  for (const bool on_workers : {false, true}) {
    DmlTest::TestObjectStore store(F(), DmlTest::TestStoreOptions{on_workers});
    Core core(store);
    for (uint32_t n = 1; n <= kObjects; ++n) ASSERT_TRUE(core.Write(Obj(n)).IsEmpty());
    for (const bool dynamic : {false, true}) {
      SCOPED_TRACE(std::string(on_workers ? "on workers, " : "in place, ") + (dynamic ? "subscribe" : "report"));
      // Cancels at the third object, from another thread, what the view runs in.
      class CancelAtThird : public Dml::ReportReader {
       public:
        void OnReport(const Por::View::Unit&) override {
          if (++reports != 3) return;
          std::thread([this] { cancel(); }).join();
        }
        int reports = 0;
        std::function<void()> cancel;
      } reader;
      const Dml::ViewSpec spec = AllObjects();
      const Dml::PresentationSettings settings(spec, F());
      std::unique_ptr<Dml::Subscription> out;
      auto set_view = [&](Async::ActionHandler& h) {
        return core.gateway->SetView(dynamic ? Dml::MakeDynamicView(out, core.disposables, reader, settings)
                                             : Dml::MakeStaticView(reader, settings),
                                     spec, h);
      };
      // The cancel goes through a job control either way: a store completing on a worker can
      // still have its step done before the start returns, and the view then runs inside it.
      AsyncTest::RecordingHandler done;
      Async::JobControl control;
      reader.cancel = [&control] { control.Cancel(); };
      std::unique_ptr<Async::Action> action = Async::ActionAdaptor::Make(set_view);
      control.Start(*action, done, nullptr);
      ASSERT_TRUE(done.WaitFor());
      EXPECT_TRUE(Async::IsCancelled(done.Result())) << Common::ToUtf8(Common::Error::ToText(done.Result()));
      EXPECT_EQ(reader.reports, 3);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(core.disposables.GetCount(), 0u);
      EXPECT_EQ(core.Report().size(), kObjects);
    }
  }
}

TEST(DataGateway, WritesRunOneAtATime) {
  DmlTest::TestObjectStore store(F(), DmlTest::TestStoreOptions{true});  // completes on workers
  Core core(store);
  constexpr uint32_t kWrites = 16;
  std::vector<std::unique_ptr<AsyncTest::RecordingHandler>> handlers;
  std::vector<std::shared_ptr<Async::Job>> jobs;
  for (uint32_t n = 1; n <= kWrites; ++n) {
    handlers.push_back(std::make_unique<AsyncTest::RecordingHandler>());
    jobs.push_back(core.gateway->Register(Obj(n), *handlers.back()));
  }
  for (auto& h : handlers) {
    while (h->Count() == 0) std::this_thread::yield();
    EXPECT_TRUE(h->Result().IsEmpty());
  }
  // Each transaction ends before the next one begins.
  std::vector<std::string> calls = store.Calls();
  int open = 0, begun = 0;
  for (const std::string& call : calls) {
    if (call == "Begin") {
      EXPECT_EQ(open++, 0) << ::testing::PrintToString(calls);
      ++begun;
    }
    if (call == "Commit" || call == "Rollback") --open;
  }
  EXPECT_EQ(begun, static_cast<int>(kWrites));
}

// Writers (create, update, delete of their own objects) race subscribers being set up; each
// subscriber must see each change exactly once, in its snapshot or its stream.
TEST(DataGateway, WithWritersRacingSubscribersEachSubscriptionSeesEachChangeExactlyOnce) {
  constexpr uint32_t kWriters = 4, kObjects = 40, kSubscribers = 8;
  Core core;
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < kWriters; ++w) {
    threads.emplace_back([&core, w] {
      for (uint32_t i = 0; i < kObjects; ++i) {
        uint32_t n = 1000 * (w + 1) + i;
        EXPECT_TRUE(core.Write(Obj(n)).IsEmpty());
        EXPECT_TRUE(core.Set(n, 0, 1).IsEmpty());
        if (i % 2) {
          EXPECT_TRUE(core.Remove(n).IsEmpty());
        }
      }
    });
  }
  std::vector<Subscriber> subscribers(kSubscribers);
  std::vector<std::unique_ptr<Dml::Subscription>> subscriptions(kSubscribers);
  for (uint32_t s = 0; s < kSubscribers; ++s) {
    threads.emplace_back([&core, &subscribers, &subscriptions, s] {
      std::this_thread::sleep_for(std::chrono::microseconds(std::minstd_rand(s)() % 20000));
      subscriptions[s] = core.Subscribe(subscribers[s]);
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(core.Write(Obj(kSentinel)).IsEmpty());

  const std::vector<std::string> history = {"C=0", "U=1"};
  for (uint32_t s = 0; s < kSubscribers; ++s) {
    ASSERT_TRUE(subscriptions[s]) << s;
    Core::ReadToSentinel(*subscriptions[s], subscribers[s]);
    for (uint32_t w = 0; w < kWriters; ++w) {
      for (uint32_t i = 0; i < kObjects; ++i) {
        int64_t n = 1000 * (w + 1) + i;
        std::vector<std::string> full = history;
        if (i % 2) full.push_back("D");
        auto in_snapshot = subscribers[s].snapshot.find(n);
        // The changes after the snapshot's state: all of them when the object was not there yet
        // (or none when it was gone already), the rest after "C=0" or "U=1" otherwise.
        size_t seen = 0;
        if (in_snapshot != subscribers[s].snapshot.end()) seen = in_snapshot->second == 0 ? 1 : 2;
        std::vector<std::string> expected(full.begin() + seen, full.end());
        const std::vector<std::string>& stream = subscribers[s].stream[n];
        if (in_snapshot == subscribers[s].snapshot.end() && (i % 2) && stream.empty()) continue;
        EXPECT_EQ(stream, expected) << "subscriber " << s << " object " << n;
      }
    }
  }
}

TEST(DataGateway, TriggerWritesReachSubscribersAndAFailedCommitStoresAndPublishesNothing) {
  // Creates object n + 1 for a created object n below 3; fails on object 100.
  class Chaining : public Dml::Trigger {
   public:
    std::shared_ptr<Async::Job> OnCreated(const Por::View::Unit& after, Dml::TriggerContext& context,
                                          Async::ActionHandler& h) override {
      int64_t n = NumberOf(&after);
      if (n == 100) return Async::CompleteWithResult(Common::Error::Create(0x1234, 0xAB0001), h);
      if (n >= 3 || n == kSentinel) return Async::CompleteWithSuccess(h);
      return context.GetObjectRegistry().Register(Obj(static_cast<uint32_t>(n + 1)), h);
    }
    std::shared_ptr<Async::Job> OnUpdated(const Por::View::Unit&, const Por::View::Unit&, Dml::TriggerContext&,
                                          Async::ActionHandler& h) override {
      return Async::CompleteWithSuccess(h);
    }
    std::shared_ptr<Async::Job> OnDeleted(const Por::View::Unit&, Dml::TriggerContext&,
                                          Async::ActionHandler& h) override {
      return Async::CompleteWithSuccess(h);
    }
    Async::EntityDescription Describe() override { return Async::EntityDescription(0x79, u"chaining"); }
  };
  Core core;
  uint32_t id = 0;
  ASSERT_TRUE(RunSync([&](Async::ActionHandler& h) {
                return core.triggers->Register(AllObjects(), std::make_shared<Chaining>(), id, h);
              }).IsEmpty());
  Subscriber subscriber;
  std::unique_ptr<Dml::Subscription> subscription = core.Subscribe(subscriber);
  ASSERT_TRUE(core.Write(Obj(1)).IsEmpty());
  Common::Error failed = core.Write(Obj(100));
  EXPECT_EQ(failed.GetCode(), Async::kErrorJobFailed);
  EXPECT_EQ(failed.GetCause().GetCode(), 0xAB0001u);
  ASSERT_TRUE(core.Write(Obj(kSentinel)).IsEmpty());
  Core::ReadToSentinel(*subscription, subscriber);
  EXPECT_EQ(subscriber.stream, (std::map<int64_t, std::vector<std::string>>{{1, {"C=0"}}, {2, {"C=0"}}, {3, {"C=0"}}}));
  EXPECT_EQ(core.Report(), (std::map<int64_t, int64_t>{{1, 0}, {2, 0}, {3, 0}, {kSentinel, 0}}));
}

TEST(DataGateway, AfterShutdownWritesCommitAndSubscriptionsReceiveNothing) {
  Core core;
  Subscriber subscriber;
  std::unique_ptr<Dml::Subscription> subscription = core.Subscribe(subscriber);
  core.gateway->Shutdown();
  core.gateway->Shutdown();
  EXPECT_TRUE(core.Write(Obj(1)).IsEmpty());
  EXPECT_EQ(core.Report(), (std::map<int64_t, int64_t>{{1, 0}}));
  AsyncTest::RecordingHandler read;
  std::shared_ptr<Async::Job> job = subscription->Read(subscriber, read);
  EXPECT_TRUE(RunSync([&](Async::ActionHandler& h) { return core.disposables.DisposeAll(h); }).IsEmpty());
  while (read.Count() == 0) std::this_thread::yield();
  EXPECT_TRUE(subscriber.stream.empty());
  EXPECT_FALSE(subscriber.sentinel);
}

}  // namespace
