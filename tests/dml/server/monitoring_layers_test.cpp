#include "dml/server/monitoring_layers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dml/server/core_fixtures.h"
#include "dml/server/observer_registry_dispatcher.h"
#include "support/trace_capture.h"

namespace {

using namespace CoreTest;
using Dml::Monitoring::ActivityId;

// Logs "<name> <event> <id>" for the request events and OnCompleted; throws on OnReport when asked.
class LoggingObserver : public Dml::Monitoring::DmlObserver {
 public:
  LoggingObserver(std::string name, ActivityId id, CallLog& log, bool throws_on_report = false)
      : name_(std::move(name)), id_(id), log_(log), throws_(throws_on_report) {}
  ActivityId NewActivityId() override { return id_; }
  void OnReport(ActivityId id, const Dml::ViewSpec&) override {
    log_.Add(name_ + " report " + std::to_string(id));
    if (throws_) throw Common::Error::Create(Common::LineTag(), 0xFC0042);
  }
  void OnRegister(ActivityId id, const Por::View::Unit&) override { log_.Add(name_ + " register " + std::to_string(id)); }
  void OnCompleted(ActivityId id, const Common::Error& result, int64_t) override {
    log_.Add(name_ + " completed " + std::to_string(id) + (result ? " failed" : ""));
  }

 private:
  const std::string name_;
  const ActivityId id_;
  CallLog& log_;
  const bool throws_;
};

// Logs its completion into the call log.
class LoggingHandler : public Async::ActionHandler {
 public:
  explicit LoggingHandler(CallLog& log) : log_(log) {}
  void OnCompletion(Common::Error result) override { log_.Add(result ? "caller failed" : "caller"); }

 private:
  CallLog& log_;
};

class NoReader : public Dml::ReportReader {
  void OnReport(const Por::View::Unit&) override {}
};

TEST(MonitoringLayers, ObserversHearEachRequestAndItsEndBeforeTheCaller) {
  CallLog log;
  auto monitor = std::make_shared<Dml::Monitoring::DmlActivityMonitor>();
  FakeCore core("core", log);
  Dml::PostOfficeMonitoring office(core.CreatePostOffice(), monitor);
  Dml::ObjectRegistryMonitoring editor(core.CreateObjectEditor(), monitor);
  LoggingHandler caller(log);
  NoReader reader;

  // No observer: straight through.
  EXPECT_EQ(office.Report(Dml::ViewSpec(), reader, caller), nullptr);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"core Report", "caller"}));

  velrun_test::TraceCapture traces;
  const uint32_t five = monitor->Register(std::make_shared<LoggingObserver>("five", 5, log, true));
  monitor->Register(std::make_shared<LoggingObserver>("nine", 9, log));
  office.Report(Dml::ViewSpec(), reader, caller);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"five report 9", "nine report 9", "core Report", "five completed 9",
                                                 "nine completed 9", "caller"}));
  bool traced = false;
  for (const auto& [level, error] : traces.Errors()) traced |= level == 3 && error.HasCode(0xFC0042);
  EXPECT_TRUE(traced);

  monitor->Unregister(five);
  editor.Register(ObjectOf(1, u"A::X"), caller);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"nine register 9", "core Register", "nine completed 9", "caller"}));
}

TEST(ObserverRegistryDispatcher, AMonitorSharedByCoresHoldsTheObserverOnce) {
  CallLog log;
  Dml::Monitoring::DmlActivityMonitor shared_monitor, own_monitor;
  TestRecords records;
  std::vector<std::shared_ptr<FakeCore>> fakes;
  for (int i = 0; i < 4; ++i) {
    fakes.push_back(std::make_shared<FakeCore>("core", log, i < 3 ? &shared_monitor : &own_monitor));
    records.Add(i, Dml::ManagedCore::Create(fakes.back(), F()), ConfigFor({}));
  }
  auto logger = std::make_shared<RecordingLogger>();
  Dml::DmlObserverRegistryDispatcher registry(records, logger);
  EXPECT_TRUE(registry.Empty());

  class Counting : public Dml::Monitoring::BaseDmlObserver {
   public:
    void OnCommit(ActivityId, uint64_t) override { ++commits; }
    int commits = 0;
  };
  auto observer = std::make_shared<Counting>();
  EXPECT_EQ(registry.Register(observer), 0u);
  EXPECT_EQ(registry.Register(std::make_shared<Counting>()), 1u);
  EXPECT_FALSE(registry.Empty());
  shared_monitor.OnCommit(1, 0);
  own_monitor.OnCommit(2, 0);
  EXPECT_EQ(observer->commits, 2);  // once per monitor
  registry.Unregister(0);
  registry.Unregister(0);  // not registered any more
  shared_monitor.OnCommit(3, 0);
  EXPECT_EQ(observer->commits, 2);
  registry.Unregister(1);
  EXPECT_TRUE(registry.Empty());
  EXPECT_TRUE(shared_monitor.Empty());
  EXPECT_TRUE(own_monitor.Empty());
  EXPECT_EQ(logger->log.Take().front(), "DmlObserverRegistryDispatcher::Empty");
}

// Registrations through the dispatcher while requests run through the monitoring layers.
TEST(ObserverRegistryDispatcher, ObserversComeAndGoDuringTraffic) {
  CallLog log;
  auto monitor = std::make_shared<Dml::Monitoring::DmlActivityMonitor>();
  TestRecords records;
  auto fake = std::make_shared<FakeCore>("core", log, monitor.get());
  records.Add(0, Dml::ManagedCore::Create(fake, F()), ConfigFor({}));
  Dml::DmlObserverRegistryDispatcher registry(records, std::make_shared<Dml::NullCoreDispatcherLogger>());

  class Silent : public Dml::PostOffice {
   public:
    std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec&, Dml::ReportReader&, std::unique_ptr<Dml::Subscription>&,
                                          Async::ActionHandler& h) override {
      h.OnCompletion(Common::Error());
      return nullptr;
    }
    std::shared_ptr<Async::Job> Report(const Dml::ViewSpec&, Dml::ReportReader&, Async::ActionHandler& h) override {
      h.OnCompletion(Common::Error());
      return nullptr;
    }
  };
  Dml::PostOfficeMonitoring office(std::make_shared<Silent>(), monitor);
  class Counting : public Dml::Monitoring::BaseDmlObserver {
   public:
    void OnReport(ActivityId, const Dml::ViewSpec&) override { ++reports; }
    void OnCompleted(ActivityId, const Common::Error&, int64_t) override { ++completions; }
    std::atomic<int> reports{0}, completions{0};
  };
  auto kept = std::make_shared<Counting>();
  registry.Register(kept);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) registry.Unregister(registry.Register(std::make_shared<Counting>()));
  });
  std::vector<std::thread> requesters;
  for (int t = 0; t < 4; ++t) {
    requesters.emplace_back([&] {
      class Done : public Async::ActionHandler {
        void OnCompletion(Common::Error) override {}
      } done;
      NoReader reader;
      for (int i = 0; i < 2000; ++i) office.Report(Dml::ViewSpec(), reader, done);
    });
  }
  for (std::thread& requester : requesters) requester.join();
  stop.store(true);
  churn.join();
  EXPECT_EQ(kept->reports.load(), 8000);
  EXPECT_EQ(kept->completions.load(), 8000);
}

}  // namespace
