#include "dml/server/activity_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "dml/server/completion_wrapper.h"
#include "support/trace_capture.h"

namespace {

using Dml::Monitoring::ActivityId;
using Dml::Monitoring::DmlActivityMonitor;

// Answers a fixed activity id and logs the commits it sees as "<name> <id>".
class FixedObserver : public Dml::Monitoring::DmlObserver {
 public:
  FixedObserver(std::string name, ActivityId id, std::vector<std::string>& log, bool throws = false)
      : name_(std::move(name)), id_(id), log_(log), throws_(throws) {}
  ActivityId NewActivityId() override { return id_; }
  void OnCommit(ActivityId id, uint64_t) override {
    log_.push_back(name_ + " " + std::to_string(id));
    if (throws_) throw Common::Error::Create(1, 0xFC0042);
  }

 private:
  const std::string name_;
  const ActivityId id_;
  std::vector<std::string>& log_;
  const bool throws_;
};

TEST(DmlActivityMonitor, ActivityIds) {
  DmlActivityMonitor monitor;
  EXPECT_TRUE(monitor.Empty());
  EXPECT_EQ(monitor.NewActivityId(), 1);
  EXPECT_EQ(monitor.NewActivityId(), 2);
  std::vector<std::string> log;
  const uint32_t five = monitor.Register(std::make_shared<FixedObserver>("five", 5, log));
  const uint32_t nine = monitor.Register(std::make_shared<FixedObserver>("nine", 9, log));
  EXPECT_EQ(five, 0u);
  EXPECT_EQ(nine, 1u);
  EXPECT_FALSE(monitor.Empty());
  EXPECT_EQ(monitor.NewActivityId(), 9);
  monitor.Unregister(nine);
  monitor.Unregister(nine);  // not registered any more: ignored
  monitor.Unregister(77);
  monitor.Register(std::make_shared<FixedObserver>("negative", -4, log));
  EXPECT_EQ(monitor.NewActivityId(), 5);
  monitor.Unregister(five);
  EXPECT_EQ(monitor.NewActivityId(), 0);  // every observer answers a negative id
}

TEST(DmlActivityMonitor, AThrowingObserverIsTracedAndTheOthersStillHear) {
  DmlActivityMonitor monitor;
  std::vector<std::string> log;
  velrun_test::TraceCapture traces;
  monitor.Register(std::make_shared<FixedObserver>("first", 1, log, true));
  const uint32_t second = monitor.Register(std::make_shared<FixedObserver>("second", 1, log));
  monitor.Register(std::make_shared<FixedObserver>("third", 1, log));
  monitor.OnCommit(7, 0);
  monitor.Unregister(second);
  monitor.OnCommit(8, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"first 7", "second 7", "third 7", "first 8", "third 8"}));
  std::vector<int32_t> levels;
  for (const auto& [level, error] : traces.Errors()) {
    if (error.HasCode(0xFC0042)) levels.push_back(level);
  }
  EXPECT_EQ(levels, (std::vector<int32_t>{3, 3}));
}

TEST(DmlActivityMonitor, ObserversComeAndGoWhileEventsRun) {
  DmlActivityMonitor monitor;
  class Counting : public Dml::Monitoring::BaseDmlObserver {
   public:
    void OnCommit(ActivityId, uint64_t) override { ++commits; }
    std::atomic<int> commits{0};
  };
  auto kept = std::make_shared<Counting>();
  monitor.Register(kept);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) monitor.Unregister(monitor.Register(std::make_shared<Counting>()));
  });
  std::vector<std::thread> raisers;
  for (int t = 0; t < 4; ++t) {
    raisers.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        monitor.OnCommit(monitor.NewActivityId(), i);
      }
    });
  }
  for (std::thread& raiser : raisers) raiser.join();
  stop.store(true);
  churn.join();
  EXPECT_EQ(kept->commits.load(), 20000);
}

TEST(CompletionWrapper, ReportsTheEndBeforeTheCallerHearsOfIt) {
  std::vector<std::string> log;
  class Completions : public Dml::Monitoring::BaseDmlObserver {
   public:
    explicit Completions(std::vector<std::string>& log) : log_(log) {}
    void OnCompleted(ActivityId id, const Common::Error& result, int64_t elapsed_ms) override {
      log_.push_back("completed " + std::to_string(id) + " " + std::to_string(result.GetCode()) +
                     (elapsed_ms >= 0 ? "" : " negative"));
    }

   private:
    std::vector<std::string>& log_;
  } observer(log);
  class Caller : public Async::ActionHandler {
   public:
    explicit Caller(std::vector<std::string>& log) : log_(log) {}
    void OnCompletion(Common::Error result) override { log_.push_back("caller " + std::to_string(result.GetCode())); }

   private:
    std::vector<std::string>& log_;
  } caller(log);
  Dml::Monitoring::CompletionWrapper wrapper(3, observer, caller);
  wrapper.OnCompletion(Common::Error::Create(1, 0xFC0042));
  const std::string code = std::to_string(0xFC0042);
  EXPECT_EQ(log, (std::vector<std::string>{"completed 3 " + code, "caller " + code}));
}

}  // namespace
