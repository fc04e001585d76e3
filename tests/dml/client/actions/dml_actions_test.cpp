#include "dml/client/actions/dml_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "async/errors.h"
#include "async/fake_service.h"
#include "async/job_control.h"
#include "dml/client/actions/delivery.h"
#include "dml/client/actions/subscribe_without_report.h"
#include "dml/dml_error.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "support/busy_pause.h"

namespace {

using namespace Por::Testing;
using DmlTest::Change;
using DmlTest::FakePostOffice;
using DmlTest::FakeSubscription;
using DmlTest::RecordingRegistry;

Dml::UnitPtr Object(uint32_t n) { return DmlTest::KeyedObject(n); }
Dml::UnitPtr Key(uint32_t n) { return DmlTest::KeyOf(n); }

Common::Error Failure(uint32_t code) { return Common::Error::Create(1, code); }

// Records what a reader is given, as "created 1", "updated 2" (the "n" of the object or the data1
// of a key); throws from the calls listed in `throw_on`.
class RecordingReader : public Dml::SubscriptionReader, public Dml::ReportReader {
 public:
  void OnReport(const Por::View::Unit& object) override { Note("report", object); }
  void OnCreated(const Por::View::Unit& object) override { Note("created", object); }
  void OnUpdated(const Por::View::Unit& first, const Por::View::Unit& second) override {
    Note("updated", first);
    seconds.push_back(Por::Util::CopyUnitShared(second, F()));
  }
  void OnDeleted(const Por::View::Unit& key) override { Note("deleted", key); }

  std::vector<std::string> calls;
  std::vector<Dml::UnitPtr> units;
  std::vector<Dml::UnitPtr> seconds;
  int throw_std_on = -1;
  int throw_error_on = -1;

 private:
  void Note(const char* what, const Por::View::Unit& unit) {
    const int index = static_cast<int>(calls.size());
    calls.push_back(what);
    units.push_back(Por::Util::CopyUnitShared(unit, F()));
    if (index == throw_std_on) throw std::runtime_error("reader failed");
    if (index == throw_error_on) throw Failure(0xFC0005);
  }
};

void ExpectUnits(const std::vector<Dml::UnitPtr>& actual, const std::vector<Dml::UnitPtr>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_TRUE(Por::Util::UnitsEqual(*actual[i], *expected[i])) << i;
}

TEST(DmlActions, RegisterIfAbsentTurnsAnExistingObjectAnywhereInTheChainIntoSuccess) {
  Common::Error wrapped = Failure(0xFC0001);
  wrapped.SetCause(Failure(Dml::ErrorCode::kObjectExists));
  const struct {
    Common::Error registry;
    uint32_t expected;
  } cases[] = {
      {Common::Error(), 0},
      {Failure(Dml::ErrorCode::kObjectExists), 0},
      {wrapped, 0},
      {Failure(0xFC0024), 0xFC0024},
  };
  for (const auto& c : cases) {
    RecordingRegistry registry;
    registry.results = {c.registry};
    Dml::UnitPtr object = Object(1);
    Dml::Actions::RegisterIfAbsent action(Por::View::SafeUnitHolder(object), registry);
    EXPECT_EQ(Async::ExecuteSync(action).GetCode(), c.expected);
    ASSERT_EQ(registry.calls.size(), 1u);
    EXPECT_EQ(registry.calls[0].first, object);  // shared, not copied
  }
}

TEST(DmlActions, RunAndWaitAndRegisterIfAbsentAndWait) {
  Async::ImmediateResultAction failing(Failure(0xFC0024));
  EXPECT_EQ(DmlTest::ErrorOf([&] { Dml::Actions::RunAndWait(failing); }).GetCode(), 0xFC0024u);

  RecordingRegistry registry;
  registry.results = {Failure(Dml::ErrorCode::kObjectExists), Failure(0xFC0024)};
  const Dml::ServiceHolder owner(nullptr, &registry, nullptr);
  EXPECT_FALSE(DmlTest::ErrorOf([&] { Dml::Actions::RegisterIfAbsentAndWait(owner, Object(1)); }));
  EXPECT_EQ(DmlTest::ErrorOf([&] { Dml::Actions::RegisterIfAbsentAndWait(owner, Object(1)); }).GetCode(), 0xFC0024u);
  EXPECT_EQ(DmlTest::ErrorOf([&] { Dml::Actions::RegisterIfAbsentAndWait(owner, nullptr); }).GetCode(),
            Por::ErrorCode::kNullUnit);
  EXPECT_EQ(registry.calls.size(), 2u);

  const Dml::ServiceHolder no_registry(nullptr, nullptr, nullptr);
  Common::Error error = DmlTest::ErrorOf([&] { Dml::Actions::RegisterIfAbsentAndWait(no_registry, Object(1)); });
  EXPECT_EQ(error.GetCode(), 0xFC0031u);
  EXPECT_EQ(error.GetText(), Common::WString(u"DML: Unproper use."));
}

TEST(DmlActions, ReadNewsCyclicReadsUntilTheFirstFailingRead) {
  FakeSubscription subscription;
  RecordingReader reader;
  subscription.Push({{{0, Object(1), nullptr}}, {}});
  subscription.Push({{{2, Key(1), nullptr}}, {}});
  subscription.Push({{}, Failure(0xFC0024)});
  Dml::Actions::ReadNewsCyclic action(subscription, reader);
  EXPECT_TRUE(Async::ExecuteSync(action).HasCode(0xFC0024));
  EXPECT_EQ(subscription.reads, 3);
  EXPECT_EQ(reader.calls, (std::vector<std::string>{"created", "deleted"}));
}

TEST(DmlActions, ReadNewsCyclicEndsOnCancel) {
  FakeSubscription subscription;
  RecordingReader reader;
  subscription.Push({{{0, Object(1), nullptr}}, {}});
  Dml::Actions::ReadNewsCyclic action(subscription, reader);
  AsyncTest::RecordingHandler handler;
  std::shared_ptr<Async::Job> job = action.Execute(handler);
  ASSERT_TRUE(job);
  ASSERT_TRUE(subscription.IsWaiting());
  EXPECT_EQ(handler.Count(), 0);
  job->Cancel();
  ASSERT_TRUE(handler.WaitFor());
  EXPECT_TRUE(Async::IsCancelled(handler.Result()));
  EXPECT_EQ(subscription.reads, 2);
}

TEST(DmlActions, ReadNewsCyclicCancelRacingReadsCompletedOnAnotherThread) {
  for (int round = 0; round < 50; ++round) {
    AsyncTest::RecordingHandler handler;
    FakeSubscription subscription;
    RecordingReader reader;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      while (!stop.load()) {
        if (subscription.IsWaiting()) subscription.Push({{{0, Object(1), nullptr}}, {}});
        std::this_thread::yield();
      }
    });
    Dml::Actions::ReadNewsCyclic action(subscription, reader);
    std::shared_ptr<Async::Job> job = action.Execute(handler);
    ASSERT_TRUE(job);
    velrun_test::BusyPause(static_cast<unsigned>(round) * 40);
    job->Cancel();
    const bool completed = handler.WaitFor();
    stop = true;
    feeder.join();
    ASSERT_TRUE(completed) << round;
    EXPECT_TRUE(Async::IsCancelled(handler.Result())) << round;
    EXPECT_EQ(handler.Count(), 1);
  }
}

// The caller's slot before the subscribe; a failing subscribe must leave it.
class MarkerSubscription : public Dml::Subscription {
 public:
  std::shared_ptr<Async::Job> Read(Dml::SubscriptionReader&, Async::ActionHandler& handler) override {
    return Async::CompleteWithSuccess(handler);
  }
};

struct SubscribeWithoutReportFixture {
  FakePostOffice office;
  FakeSubscription* inner = nullptr;
  std::unique_ptr<Dml::Subscription> slot;

  explicit SubscribeWithoutReportFixture(std::vector<Dml::UnitPtr> objects) {
    office.objects = std::move(objects);
    auto subscription = std::make_unique<FakeSubscription>();
    inner = subscription.get();
    office.next_subscription = std::move(subscription);
  }
  Common::Error Subscribe() {
    return DmlTest::RunSync([&](Async::ActionHandler& h) {
      return Dml::Actions::SubscribeWithoutReport(office, F(), Dml::ViewSpec(Object(0), nullptr), slot, h);
    });
  }
  Common::Error Read(RecordingReader& reader) {
    return DmlTest::RunSync([&](Async::ActionHandler& h) { return slot->Read(reader, h); });
  }
};

TEST(SubscribeWithoutReport, TheFirstReadDeliversTheReportAsCreatedObjects) {
  SubscribeWithoutReportFixture f({Object(1), Object(2), Object(3)});
  ASSERT_FALSE(f.Subscribe());
  ASSERT_TRUE(f.slot);
  RecordingReader reader;
  EXPECT_FALSE(f.Read(reader));
  EXPECT_EQ(reader.calls, (std::vector<std::string>(3, "created")));
  ExpectUnits(reader.units, {Object(1), Object(2), Object(3)});
  EXPECT_EQ(f.inner->reads, 0);

  f.inner->Push({{{2, Key(2), nullptr}}, {}});
  RecordingReader second;
  EXPECT_FALSE(f.Read(second));
  EXPECT_EQ(f.inner->reads, 1);
  EXPECT_EQ(second.calls, (std::vector<std::string>{"deleted"}));
}

// Calls Cancel on `control` once it has been given its `at`-th created object.
class CancellingReader final : public RecordingReader {
 public:
  CancellingReader(Async::JobControl& control, size_t at) : control_(control), at_(at) {}
  void OnCreated(const Por::View::Unit& object) override {
    RecordingReader::OnCreated(object);
    if (calls.size() == at_) control_.Cancel();
  }

 private:
  Async::JobControl& control_;
  const size_t at_;
};

// A subscription with thousands of present objects: a cancel of the first read's start (only
// marked, the read runs on inside it) ends the read between two objects, and the next read
// delivers the rest before the inner subscription's news.
TEST(SubscribeWithoutReport, ACancelDuringTheFirstReadLeavesTheRestToTheNext) {
  SubscribeWithoutReportFixture f({Object(1), Object(2), Object(3), Object(4)});
  ASSERT_FALSE(f.Subscribe());
  Async::JobControl control;
  CancellingReader reader(control, 2);
  AsyncTest::RecordingHandler first;
  Async::ActionAdaptor read([&](Async::ActionHandler& h) { return f.slot->Read(reader, h); });
  control.Start(read, first, nullptr);
  ASSERT_EQ(first.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(first.Result()));
  ExpectUnits(reader.units, {Object(1), Object(2)});

  RecordingReader rest;
  EXPECT_FALSE(f.Read(rest));
  ExpectUnits(rest.units, {Object(3), Object(4)});
  EXPECT_EQ(f.inner->reads, 0);
  f.inner->Push({{{2, Key(2), nullptr}}, {}});
  RecordingReader news;
  EXPECT_FALSE(f.Read(news));
  EXPECT_EQ(news.calls, (std::vector<std::string>{"deleted"}));
}

TEST(SubscribeWithoutReport, WithNothingReportedTheFirstReadIsTheInnerOne) {
  SubscribeWithoutReportFixture f({});
  ASSERT_FALSE(f.Subscribe());
  f.inner->Push({{}, Failure(0xFC0024)});
  RecordingReader reader;
  EXPECT_EQ(f.Read(reader).GetCode(), 0xFC0024u);
  EXPECT_EQ(f.inner->reads, 1);
}

TEST(SubscribeWithoutReport, AThrowingReaderStillGetsTheNextObject) {
  for (bool standard : {false, true}) {
    SubscribeWithoutReportFixture f({Object(1), Object(2)});
    ASSERT_FALSE(f.Subscribe());
    RecordingReader reader;
    (standard ? reader.throw_std_on : reader.throw_error_on) = 0;
    EXPECT_FALSE(f.Read(reader));
    EXPECT_EQ(reader.calls.size(), 2u);
  }
}

TEST(SubscribeWithoutReport, AFailingSubscribeLeavesTheSlot) {
  SubscribeWithoutReportFixture f({Object(1)});
  f.office.result = Failure(0xFC0024);
  f.slot = std::make_unique<MarkerSubscription>();
  Dml::Subscription* before = f.slot.get();
  EXPECT_EQ(f.Subscribe().GetCode(), 0xFC0024u);
  EXPECT_EQ(f.slot.get(), before);
}

TEST(SubscribeWithoutReport, ASecondReadWhileOneIsPendingCompletesAtOnce) {
  SubscribeWithoutReportFixture f({});
  ASSERT_FALSE(f.Subscribe());
  RecordingReader reader;
  AsyncTest::RecordingHandler first;
  std::shared_ptr<Async::Job> job = f.slot->Read(reader, first);
  ASSERT_TRUE(f.inner->IsWaiting());

  AsyncTest::RecordingHandler second;
  EXPECT_FALSE(f.slot->Read(reader, second));
  EXPECT_EQ(second.Count(), 1);
  EXPECT_EQ(second.Result().GetCode(), Async::kErrorNoResult);
  EXPECT_EQ(first.Count(), 0);

  f.inner->Push({{{0, Object(5), nullptr}}, {}});
  ASSERT_TRUE(first.WaitFor());
  EXPECT_FALSE(first.Result());
  EXPECT_EQ(f.inner->reads, 1);
}

// Reads from two threads while a third completes them: every read completes exactly once, either
// by the inner subscription or at once with 0xF90001.
TEST(SubscribeWithoutReport, ConcurrentReadsAndCompletions) {
  SubscribeWithoutReportFixture f({});
  ASSERT_FALSE(f.Subscribe());
  constexpr int kReads = 2000;
  std::atomic<int> busy{0};
  std::atomic<bool> stop{false};
  auto reading = [&] {
    RecordingReader reader;
    for (int i = 0; i < kReads; ++i) {
      AsyncTest::RecordingHandler handler;
      std::shared_ptr<Async::Job> job = f.slot->Read(reader, handler);
      if (!handler.WaitFor()) return;
      if (handler.Result().GetCode() == Async::kErrorNoResult) ++busy;
      EXPECT_EQ(handler.Count(), 1);
    }
  };
  std::thread feeder([&] {
    while (!stop.load()) {
      if (f.inner->IsWaiting()) f.inner->Push({{}, {}});
      std::this_thread::yield();
    }
  });
  std::thread a(reading), b(reading);
  a.join();
  b.join();
  stop = true;
  feeder.join();
  EXPECT_EQ(f.inner->reads + busy.load(), 2 * kReads);
}

TEST(GuardedDelivery, EachKindOnceUnknownKindsAndEmptyUnitsSkipped) {
  RecordingReader reader;
  reader.throw_std_on = 0;
  Dml::UnitPtr diff = Comp({{"n", DW(9)}});
  Dml::DeliverUpdates({{0, Object(1), nullptr},
                       {1, Key(2), diff},
                       {2, Key(3), nullptr},
                       {7, Key(4), nullptr},
                       {0, nullptr, nullptr},
                       {1, Key(5), nullptr}},
                      reader);
  EXPECT_EQ(reader.calls, (std::vector<std::string>{"created", "updated", "deleted"}));
  ExpectUnits(reader.units, {Object(1), Key(2), Key(3)});
  ExpectUnits(reader.seconds, {diff});

  RecordingReader reports;
  reports.throw_error_on = 0;
  std::vector<Dml::UnitPtr> snapshot{Object(1), nullptr, Object(2)};
  Dml::DeliverReports(snapshot, reports);
  ExpectUnits(reports.units, {Object(1), Object(2)});
}

// A reader that keeps what it is handed: the delivery gives up its own reference with each object.
class TakingReader : public Dml::ReportReader {
 public:
  void OnReport(const Por::View::Unit&) override { ADD_FAILURE() << "lent instead of handed over"; }
  void OnReportTaken(Dml::UnitPtr object) override {
    only_holder.push_back(object.use_count() == 1);
    taken.push_back(std::move(object));
    if (taken.size() == 1) throw std::runtime_error("reader failed");
  }

  std::vector<bool> only_holder;
  std::vector<Dml::UnitPtr> taken;
};

TEST(GuardedDelivery, ReportsAreHandedOverAndTheSnapshotLetsGo) {
  std::vector<Dml::UnitPtr> snapshot{Object(1), nullptr, Object(2)};
  const std::vector<const Por::View::Unit*> objects{snapshot[0].get(), snapshot[2].get()};
  TakingReader reader;
  Dml::DeliverReports(snapshot, reader);
  ASSERT_EQ(reader.taken.size(), 2u);
  EXPECT_EQ(reader.taken[0].get(), objects[0]);
  EXPECT_EQ(reader.taken[1].get(), objects[1]);
  EXPECT_EQ(reader.only_holder, (std::vector<bool>{true, true}));
  for (const Dml::UnitPtr& left : snapshot) EXPECT_EQ(left, nullptr);
}

TEST(GuardedDelivery, CallbackErrors) {
  Common::Error error = Dml::MakeCallbackError();
  EXPECT_EQ(error.GetCode(), 0xFC0001u);
  EXPECT_EQ(error.GetText(), Common::WString(u"Exception from callback."));
}

}  // namespace
