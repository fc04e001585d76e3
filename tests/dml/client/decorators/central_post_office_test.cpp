// The central post office: routing by zone, the registration ids, and Unregister waiting for the
// requests routed to its zone.
#include "dml/client/decorators/central_post_office.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"

namespace {

using namespace Por::Testing;
using DmlTest::FakePostOffice;
using DmlTest::RunSync;

Dml::ViewSpec Spec(UnitPtr pattern, UnitPtr options = nullptr) {
  return Dml::ViewSpec(DmlTest::Share(std::move(pattern)), DmlTest::Share(std::move(options)));
}

class NullReader : public Dml::ReportReader {
 public:
  void OnReport(const Por::View::Unit&) override {}
};

// Counts its completions; `result` keeps the last.
class CountingHandler : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error r) override {
    result = std::move(r);
    ++calls;
  }
  Common::Error result;
  std::atomic<int> calls{0};
};

struct Central {
  Central() : fallback(std::make_shared<FakePostOffice>()), central(fallback, F()) {}

  uint32_t Register(UnitPtr zone, Dml::PostOffice& office, Common::Error* error = nullptr) {
    uint32_t id = 0;
    const Dml::ViewSpec spec = Spec(std::move(zone));
    Common::Error result = RunSync([&](Async::ActionHandler& h) { return central.Register(spec, office, id, h); });
    if (error != nullptr) *error = result;
    EXPECT_TRUE(error != nullptr || !result) << result.GetCode();
    return id;
  }
  Common::Error Unregister(uint32_t id) {
    return RunSync([&](Async::ActionHandler& h) { return central.Unregister(id, h); });
  }
  Common::Error Report(UnitPtr pattern) {
    NullReader reader;
    const Dml::ViewSpec spec = Spec(std::move(pattern));
    return RunSync([&](Async::ActionHandler& h) { return central.Report(spec, reader, h); });
  }

  std::shared_ptr<FakePostOffice> fallback;
  Dml::Server::CentralPostOffice central;
};

UnitPtr Task() { return Comp({{"Kind", Str(u"Task")}}); }
UnitPtr NamedTask() { return Comp({{"Kind", Str(u"Task")}, {"Name", Str(u"x")}}); }
UnitPtr Machine() { return Comp({{"__source_machine", Str(u"m")}}); }

TEST(CentralPostOffice, RoutesToTheZoneTheRequestNarrowsOrElseToTheDefault) {
  Central c;
  // Without registrations the default office gets the request as it was.
  const Dml::ViewSpec spec = Spec(Task(), Comp({{"LimitOptions", DW(3)}}));
  NullReader reader;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return c.central.Subscribe(spec, reader, subscription, h); }));
  EXPECT_NE(subscription, nullptr);
  ASSERT_EQ(c.fallback->views.size(), 1u);
  EXPECT_EQ(c.fallback->views[0].pattern, spec.pattern);
  EXPECT_EQ(c.fallback->views[0].options, spec.options);

  FakePostOffice tasks;
  c.Register(Task(), tasks);
  EXPECT_FALSE(c.Report(NamedTask()));
  EXPECT_FALSE(c.Report(Task()));
  EXPECT_FALSE(c.Report(Comp({{"Name", Str(u"x")}})));
  EXPECT_EQ(tasks.reports, 2);
  EXPECT_EQ(c.fallback->reports, 1);

  // A Nil zone serves every request, with the lowest score.
  Central any;
  FakePostOffice everything, machine;
  any.Register(Nil(), everything);
  EXPECT_FALSE(any.Report(Comp({{"Name", Str(u"y")}})));
  EXPECT_FALSE(any.Report(Str(u"plain")));
  EXPECT_EQ(everything.reports, 2);
  any.Register(Machine(), machine);
  EXPECT_FALSE(any.Report(Machine()));
  EXPECT_EQ(machine.reports, 1);
  EXPECT_EQ(any.fallback->reports, 0);
}

// Zones scored in registration order: a later zone with the best score so far ends the routing.
TEST(CentralPostOffice, ScoresDecideAndATieFails) {
  // Against the request {Kind: Task, Name: x, __source_machine: m}: Task() and Comp({}) score 1,
  // Machine() and a task of that machine score 10.
  auto task_of_machine = [] { return Comp({{"Kind", Str(u"Task")}, {"__source_machine", Str(u"m")}}); };
  struct Case {
    const char* name;
    std::vector<std::function<UnitPtr()>> zones;
    int chosen;  // index of the zone, -1 for 0xFC002A
  };
  const std::vector<Case> cases = {
      {"1 1 10", {Task, [] { return Comp({}); }, Machine}, -1},
      {"1 10 1", {Task, Machine, [] { return Comp({}); }}, 1},
      {"10 1", {Machine, Task}, 0},
      {"1 10", {Task, Machine}, 1},
      {"10 10", {Machine, task_of_machine}, -1},
      {"0 1", {[] { return Comp({{"Kind", Str(u"Job")}}); }, Task}, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Central c;
    std::vector<std::unique_ptr<FakePostOffice>> offices;
    for (const auto& zone : test.zones) {
      offices.push_back(std::make_unique<FakePostOffice>());
      c.Register(zone(), *offices.back());
    }
    const Common::Error result =
        c.Report(Comp({{"Kind", Str(u"Task")}, {"Name", Str(u"x")}, {"__source_machine", Str(u"m")}}));
    if (test.chosen < 0) {
      EXPECT_EQ(result.GetCode(), 0xFC002Au);
      EXPECT_EQ(result.GetText(), u"DML: Cannot determine delegate.");
      EXPECT_EQ(result.GetCause().GetCode(), 0xFC0026u);
    } else {
      EXPECT_FALSE(result);
    }
    for (size_t i = 0; i < offices.size(); ++i) EXPECT_EQ(offices[i]->reports, static_cast<int>(i) == test.chosen ? 1 : 0);
    EXPECT_EQ(c.fallback->reports, 0);
  }
}

TEST(CentralPostOffice, RegistrationIdsAndRefusals) {
  Central c;
  FakePostOffice first, second, third;
  EXPECT_EQ(c.Register(Task(), first), 1u);

  // The same pattern with other options is the same zone; the list and the ids stay as they were.
  uint32_t id = 77;
  const Dml::ViewSpec again = Spec(Task(), Comp({{"LimitOptions", DW(1)}}));
  const Common::Error twice = RunSync([&](Async::ActionHandler& h) { return c.central.Register(again, second, id, h); });
  EXPECT_EQ(twice.GetCode(), 0xFC0029u);
  EXPECT_EQ(twice.GetText(), u"DML: Office for the same zone is already registered.");
  EXPECT_EQ(id, 77u);
  EXPECT_FALSE(c.Report(Task()));
  EXPECT_EQ(first.reports, 1);

  EXPECT_EQ(c.Register(Machine(), second), 2u);
  EXPECT_FALSE(c.Unregister(2));
  EXPECT_EQ(c.Unregister(2).GetCode(), 0xFC002Bu);
  EXPECT_EQ(c.Unregister(9).GetText(), u"DML: No Office is registered for given index.");
  EXPECT_EQ(c.Register(Machine(), third), 3u);  // ids are not given out again

  // Refused inside the call: empty patterns of zones and of requests.
  CountingHandler refused;
  EXPECT_EQ(c.central.Register(Dml::ViewSpec(), third, id, refused), nullptr);
  EXPECT_EQ(refused.result.GetCode(), 0xFC0028u);
  NullReader reader;
  EXPECT_EQ(c.central.Report(Dml::ViewSpec(nullptr, DmlTest::Share(Comp({}))), reader, refused), nullptr);
  EXPECT_EQ(refused.result.GetCode(), 0xFC0025u);
  EXPECT_EQ(refused.result.GetText(), u"DML: Invalid view specification: No pattern.");
  EXPECT_EQ(refused.calls, 2);
  EXPECT_EQ(c.Register(Comp({}), third), 4u);

  const Common::Error no_default = DmlTest::ErrorOf([] { Dml::Server::CentralPostOffice(nullptr, F()); });
  EXPECT_EQ(no_default.GetCode(), 0xFC0027u);
}

// A zone office whose reports wait until the test completes or cancels them.
class ParkingOffice : public FakePostOffice {
 public:
  ParkingOffice() {
    on_report = [this](const Dml::ViewSpec&, Dml::ReportReader&, Async::ActionHandler& handler) {
      parked = &handler;
      return std::make_shared<DmlTest::CallbackJob>([this] { Complete(Async::MakeCancelledError(1)); });
    };
  }
  void Complete(Common::Error result) {
    if (Async::ActionHandler* handler = std::exchange(parked, nullptr)) handler->OnCompletion(std::move(result));
  }
  Async::ActionHandler* parked = nullptr;
};

TEST(CentralPostOffice, UnregisterWaitsForTheRequestsRoutedToItsZone) {
  Central c;
  ParkingOffice zone;
  const uint32_t id = c.Register(Task(), zone);
  NullReader reader;
  const Dml::ViewSpec task = Spec(Task());
  CountingHandler report, released;
  std::shared_ptr<Async::Job> running = c.central.Report(task, reader, report);
  ASSERT_NE(zone.parked, nullptr);
  std::shared_ptr<Async::Job> release = c.central.Unregister(id, released);
  EXPECT_EQ(released.calls, 0);

  // Requests after the removal go to the default office; the zone's id is gone.
  EXPECT_FALSE(c.Report(Task()));
  EXPECT_EQ(c.fallback->reports, 1);
  EXPECT_EQ(c.Unregister(id).GetCode(), 0xFC002Bu);

  running.reset();  // the job keeps itself until it has completed
  zone.Complete(Common::Error::Create(1, 0xFC0042));
  EXPECT_EQ(report.calls, 1);
  EXPECT_EQ(report.result.GetCode(), 0xFC0042u);  // the office's result, unchanged
  EXPECT_EQ(released.calls, 1);
  EXPECT_FALSE(released.result);

  // Cancelling a routed request reaches the office; the zone is free for its Unregister after it.
  const uint32_t again = c.Register(Task(), zone);
  CountingHandler cancelled;
  std::shared_ptr<Async::Job> job = c.central.Report(task, reader, cancelled);
  ASSERT_NE(job, nullptr);
  job->Cancel();
  EXPECT_EQ(cancelled.calls, 1);
  EXPECT_TRUE(Async::IsCancelled(cancelled.result));
  EXPECT_FALSE(c.Unregister(again));
}

// Counts its requests from any thread and completes them at once.
class ThreadSafeOffice : public Dml::PostOffice {
 public:
  std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec&, Dml::ReportReader&, std::unique_ptr<Dml::Subscription>&,
                                        Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(Common::Error::Create(1, 0xFC0042), handler);
  }
  std::shared_ptr<Async::Job> Report(const Dml::ViewSpec&, Dml::ReportReader&, Async::ActionHandler& handler) override {
    ++reports;
    return Async::CompleteWithSuccess(handler);
  }
  std::atomic<int> reports{0};
};

// Requests from several threads while a zone comes and goes: each completes once, at the zone's
// office or the default one.
TEST(CentralPostOffice, RequestsRaceRegistrations) {
  auto fallback = std::make_shared<ThreadSafeOffice>();
  Dml::Server::CentralPostOffice central(fallback, F());
  ThreadSafeOffice zone;
  const Dml::ViewSpec task = Spec(Task());
  const Dml::ViewSpec named = Spec(NamedTask());
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      NullReader reader;
      for (int i = 0; i < 300; ++i) {
        EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return central.Report(named, reader, h); }));
      }
    });
  }
  std::thread registrar([&] {
    while (!stop) {
      uint32_t id = 0;
      EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return central.Register(task, zone, id, h); }));
      EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return central.Unregister(id, h); }));
    }
  });
  for (std::thread& thread : threads) thread.join();
  stop = true;
  registrar.join();
  EXPECT_EQ(fallback->reports + zone.reports, 900);
}

}  // namespace
