#include "dml/stores/monitoring_store.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "dml/object_key.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "por/util/diff.h"

namespace {

using namespace Por::Testing;
using DmlTest::BeginSync;
using DmlTest::KeyedObject;
using DmlTest::KeyOf;
using DmlTest::Request;
using DmlTest::RunSync;
using DmlTest::TestObjectStore;

// Writes every event to a log as "<event> <id>" (and what it was given where that matters).
class RecordingObserver : public Dml::Monitoring::BaseDmlObserver {
 public:
  explicit RecordingObserver(std::vector<std::string>& log) : log_(log) {}

  void OnCompleted(Dml::Monitoring::ActivityId id, const Common::Error& result, int64_t elapsed_ms) override {
    Note("Completed " + std::to_string(id) + (result ? " failed" : " ok") + (elapsed_ms < 0 ? " negative" : ""));
  }
  void OnBeginTransaction(Dml::Monitoring::ActivityId id, uint64_t transaction) override {
    serials.push_back(transaction);
    Note("Begin " + std::to_string(id));
  }
  void OnCreate(Dml::Monitoring::ActivityId id, uint64_t transaction, const Por::View::Unit& object) override {
    Note("Create " + std::to_string(id), transaction, &object);
  }
  void OnUpdateObject(Dml::Monitoring::ActivityId id, uint64_t transaction, const Por::View::Unit& object,
                      const Por::View::Unit& patch) override {
    patches.push_back(&patch);
    Note("Update " + std::to_string(id), transaction, &object);
  }
  void OnDelete(Dml::Monitoring::ActivityId id, uint64_t transaction, const Por::View::Unit& object) override {
    Note("Delete " + std::to_string(id), transaction, &object);
  }
  void OnRead(Dml::Monitoring::ActivityId id, uint64_t transaction, const Dml::ViewSpec& view) override {
    views.push_back(view);
    Note("Read " + std::to_string(id), transaction);
  }
  void OnSelectByKey(Dml::Monitoring::ActivityId id, uint64_t transaction, const Por::View::Unit& key) override {
    Note("Select " + std::to_string(id), transaction, &key);
  }
  void OnCommit(Dml::Monitoring::ActivityId id, uint64_t transaction) override {
    Note("Commit " + std::to_string(id), transaction);
  }
  void OnRollback(Dml::Monitoring::ActivityId id, uint64_t transaction) override {
    Note("Rollback " + std::to_string(id), transaction);
  }

  std::vector<uint64_t> serials;
  std::vector<const Por::View::Unit*> units;
  std::vector<const Por::View::Unit*> patches;
  std::vector<Dml::ViewSpec> views;
  // The serial number each transaction event carried.
  std::vector<uint64_t> transactions;

 private:
  void Note(std::string line, uint64_t transaction = 0, const Por::View::Unit* unit = nullptr) {
    if (line.rfind("Begin", 0) != 0 && line.rfind("Completed", 0) != 0) transactions.push_back(transaction);
    if (unit != nullptr) units.push_back(unit);
    log_.push_back(std::move(line));
  }
  std::vector<std::string>& log_;
};

// Registers an observer with a monitor for the scope's lifetime.
class Registration {
 public:
  Registration(Dml::Monitoring::DmlActivityMonitor& monitor, std::shared_ptr<Dml::Monitoring::DmlObserver> observer)
      : monitor_(monitor), id_(monitor.Register(std::move(observer))) {}
  ~Registration() { monitor_.Unregister(id_); }

 private:
  Dml::Monitoring::DmlActivityMonitor& monitor_;
  const uint32_t id_;
};

class MonitoringStoreTest : public testing::Test {
 protected:
  MonitoringStoreTest() : monitor_(std::make_shared<Dml::Monitoring::DmlActivityMonitor>()) {
    auto base = std::make_unique<TestObjectStore>(F());
    base->Put(*KeyedObject(1));
    base->Put(*KeyedObject(2));
    base_ = base.get();
    store_ = std::make_unique<Dml::MonitoringObjectStore>(std::move(base), monitor_);
  }
  // Runs a call with a handler that logs its completion before it passes it on.
  void Call(const std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>& call) {
    class Logging : public Async::ActionHandler {
     public:
      Logging(std::vector<std::string>& log, Async::ActionHandler& next) : log_(log), next_(next) {}
      void OnCompletion(Common::Error result) override {
        log_.push_back(result ? "handler failed" : "handler ok");
        next_.OnCompletion(std::move(result));
      }

     private:
      std::vector<std::string>& log_;
      Async::ActionHandler& next_;
    };
    std::unique_ptr<Logging> logging;
    RunSync([&](Async::ActionHandler& h) {
      logging = std::make_unique<Logging>(log_, h);
      return call(*logging);
    });
  }

  std::shared_ptr<Dml::Monitoring::DmlActivityMonitor> monitor_;
  TestObjectStore* base_;
  std::unique_ptr<Dml::ObjectStore> store_;
  std::vector<std::string> log_;
};

TEST_F(MonitoringStoreTest, EveryOperationIsReportedAndItsEndBeforeTheCaller) {
  auto observer = std::make_shared<RecordingObserver>(log_);
  Registration registered(*monitor_, observer);
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  Call([&](Async::ActionHandler& h) { return store_->BeginTransaction(transaction, h); });
  ASSERT_NE(transaction, nullptr);
  UnitPtr created = KeyedObject(3);
  UnitPtr key = KeyOf(1);
  UnitPtr patch = Por::Util::CreatePackedDiff(*KeyedObject(1), *KeyedObject(1, {{"v", DW(1)}}), F());
  UnitPtr deleted = KeyOf(2);
  const Dml::ReportSpecification request = Request(Comp({}), DmlTest::CounterOptions());
  DmlTest::CollectingConsumer consumer;
  std::unique_ptr<Dml::ObjectIterator> iterator;
  Call([&](Async::ActionHandler& h) { return transaction->CreateObject(*created, nullptr, h); });
  Call([&](Async::ActionHandler& h) { return transaction->UpdateObject(*key, *patch, nullptr, h); });
  Call([&](Async::ActionHandler& h) { return transaction->DeleteObject(*deleted, nullptr, h); });
  Call([&](Async::ActionHandler& h) { return transaction->ReadCount(request, consumer, h); });
  Call([&](Async::ActionHandler& h) { return transaction->ReadObjects(request, consumer, h); });
  Call([&](Async::ActionHandler& h) { return transaction->BeginIteration(request, iterator, h); });
  Call([&](Async::ActionHandler& h) { return transaction->SelectObjectByKey(*key, consumer, h); });
  base_->FailNext("Commit", Common::Error::Create(1, 0xFC0042));
  Call([&](Async::ActionHandler& h) { return transaction->Commit(h); });
  Call([&](Async::ActionHandler& h) { return transaction->Rollback(h); });

  std::vector<std::string> expected;
  const char* events[] = {"Begin", "Create", "Update", "Delete", "Read", "Read", "Read", "Select", "Commit", "Rollback"};
  int id = 1;
  for (const char* event : events) {
    const bool fails = std::string(event) == "Commit";
    expected.push_back(std::string(event) + " " + std::to_string(id));
    expected.push_back("Completed " + std::to_string(id) + (fails ? " failed" : " ok"));
    expected.push_back(fails ? "handler failed" : "handler ok");
    ++id;
  }
  EXPECT_EQ(log_, expected);
  // The units reported are the caller's own; the reads report the request's pattern and options.
  EXPECT_EQ(observer->units, (std::vector<const Por::View::Unit*>{created.get(), key.get(), deleted.get(), key.get()}));
  EXPECT_EQ(observer->patches, std::vector<const Por::View::Unit*>{patch.get()});
  ASSERT_EQ(observer->serials.size(), 1u);
  EXPECT_EQ(observer->transactions, std::vector<uint64_t>(9, observer->serials[0]));
  ASSERT_EQ(observer->views.size(), 3u);
  for (const Dml::ViewSpec& view : observer->views) {
    EXPECT_EQ(view.pattern.get(), &request.GetPattern());
    EXPECT_EQ(view.options.get(), request.GetOptions());
  }
}

// Remembers the job the store below returned last.
class JobProbe : public Dml::BaseDecoratingObjectStore {
 public:
  using BaseDecoratingObjectStore::BaseDecoratingObjectStore;
  std::shared_ptr<Async::Job> last;

 protected:
  std::unique_ptr<Dml::ObjectStoreTransaction> DecorateTransaction(
      std::unique_ptr<Dml::ObjectStoreTransaction> inner) override {
    class Transaction final : public Dml::DelegatingObjectStoreTransaction {
     public:
      Transaction(std::unique_ptr<Dml::ObjectStoreTransaction> inner, JobProbe& probe)
          : DelegatingObjectStoreTransaction(std::move(inner)), probe_(probe) {}
      std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const Dml::ModificationResultPtr& result,
                                               Async::ActionHandler& handler) override {
        return probe_.last = GetInner().CreateObject(object, result, handler);
      }

     private:
      JobProbe& probe_;
    };
    return std::make_unique<Transaction>(std::move(inner), *this);
  }
};

TEST(MonitoringStore, WithoutObserversNothingIsMadeAndInnerJobsPassAsTheyAre) {
  auto monitor = std::make_shared<Dml::Monitoring::DmlActivityMonitor>();
  DmlTest::TestStoreOptions on_workers;
  on_workers.complete_on_worker = true;
  auto probe = std::make_unique<JobProbe>(std::make_unique<TestObjectStore>(F(), on_workers));
  JobProbe* jobs = probe.get();
  Dml::MonitoringObjectStore store(std::move(probe), monitor);
  auto transaction = BeginSync(store);
  ASSERT_NE(transaction, nullptr);
  UnitPtr object = KeyedObject(1);
  std::shared_ptr<Async::Job> returned;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return returned = transaction->CreateObject(*object, nullptr, h); }));
  ASSERT_NE(returned, nullptr);
  EXPECT_EQ(returned, jobs->last);
  EXPECT_EQ(monitor->NewActivityId(), 1);  // no id was taken before

  // An observer registered while the transaction runs sees what starts after it.
  std::vector<std::string> log;
  auto observer = std::make_shared<RecordingObserver>(log);
  Registration registered(*monitor, observer);
  ASSERT_FALSE(DmlTest::CommitSync(*transaction));
  EXPECT_EQ(log, (std::vector<std::string>{"Commit 1", "Completed 1 ok"}));
}

TEST(MonitoringStore, TransactionsOfDifferentStoresGetConsecutiveSerialNumbers) {
  auto monitor = std::make_shared<Dml::Monitoring::DmlActivityMonitor>();
  Dml::MonitoringObjectStore one(std::make_unique<TestObjectStore>(F()), monitor);
  Dml::MonitoringObjectStore two(std::make_unique<TestObjectStore>(F()), Dml::Monitoring::DmlActivityMonitor::Instance());
  auto first = BeginSync(one);
  auto second = BeginSync(two);
  auto third = BeginSync(one);
  const uint64_t serial = dynamic_cast<Dml::MonitoringTransaction&>(*first).GetSerialNumber();
  EXPECT_EQ(dynamic_cast<Dml::MonitoringTransaction&>(*second).GetSerialNumber(), serial + 1);
  EXPECT_EQ(dynamic_cast<Dml::MonitoringTransaction&>(*third).GetSerialNumber(), serial + 2);
}

TEST(MonitoringStore, AFailedBeginLeavesTheOutputAndReportsTheFailure) {
  auto monitor = std::make_shared<Dml::Monitoring::DmlActivityMonitor>();
  std::vector<std::string> log;
  Registration registered(*monitor, std::make_shared<RecordingObserver>(log));
  auto base = std::make_unique<TestObjectStore>(F());
  base->FailNext("Begin", Common::Error::Create(1, 0xFC0042));
  Dml::MonitoringObjectStore store(std::move(base), monitor);
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); }).GetCode(),
            0xFC0042u);
  EXPECT_EQ(transaction, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"Begin 1", "Completed 1 failed"}));
}

TEST(MonitoringStore, SerialNumbersDrawnOnManyThreadsAreDistinct) {
  auto monitor = std::make_shared<Dml::Monitoring::DmlActivityMonitor>();
  // Observed, so every begin also takes an activity id and reports through the monitor.
  class Counting : public Dml::Monitoring::BaseDmlObserver {
   public:
    void OnBeginTransaction(Dml::Monitoring::ActivityId, uint64_t serial) override {
      std::lock_guard<std::mutex> lock(mutex);
      serials.push_back(serial);
    }
    std::mutex mutex;
    std::vector<uint64_t> serials;
  };
  auto counting = std::make_shared<Counting>();
  Registration registered(*monitor, counting);
  Dml::MonitoringObjectStore store(std::make_unique<TestObjectStore>(F()), monitor);
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) EXPECT_NE(BeginSync(store), nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint64_t> distinct(counting->serials.begin(), counting->serials.end());
  EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
}

}  // namespace
