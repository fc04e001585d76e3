#include "dml/stores/decorator_stack.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "dml/server/activity_monitor.h"
#include "dml/stores/store_conformance.h"
#include "dml/support/test_store.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/traits.h"
#include "por/util/unit_locator.h"

namespace {

using namespace Por::Testing;
using DmlTest::KeyedObject;
using DmlTest::StoreConformance;
using DmlTest::TestObjectStore;

DmlTest::StoreUnderTest Stack(const char* name, bool complete_on_worker) {
  return {name, [complete_on_worker](Por::Construction::UnitFactory& factory) -> std::unique_ptr<Dml::ObjectStore> {
            DmlTest::TestStoreOptions options;
            options.complete_on_worker = complete_on_worker;
            return Dml::BuildDecoratorStack(std::make_unique<TestObjectStore>(factory, options), factory);
          }, false, true};
}

INSTANTIATE_TEST_SUITE_P(DecoratorStack, StoreConformance,
                         testing::Values(Stack("Inline", false), Stack("OnWorkers", true)), DmlTest::StoreName);

// Registers an observer with the process's monitor for the scope's lifetime.
template <class Observer>
class Observing {
 public:
  Observing() : observer(std::make_shared<Observer>()) {
    id_ = Dml::Monitoring::DmlActivityMonitor::Instance()->Register(observer);
  }
  ~Observing() { Dml::Monitoring::DmlActivityMonitor::Instance()->Unregister(id_); }
  const std::shared_ptr<Observer> observer;

 private:
  uint32_t id_;
};

TEST(DecoratorStack, MonitoringSeesStampedWritesAndTheReadersOwnRequests) {
  class Seen : public Dml::Monitoring::BaseDmlObserver {
   public:
    void OnCreate(Dml::Monitoring::ActivityId, uint64_t, const Por::View::Unit& object) override {
      // The object is the top level's stamping view: lookups that hand out its parts refuse it.
      const UnitPtr copy = Por::Util::CopyUnit(object, F());
      const Por::View::UnitLocator stamp = Por::View::UnitLocator(*copy).Child("DmlTimeStamp");
      stamps.push_back(stamp.IsFound() ? Por::Util::GetUnitValue<int64_t>(stamp.Get()) : -1);
    }
    void OnRead(Dml::Monitoring::ActivityId, uint64_t, const Dml::ViewSpec& view) override {
      relaxed_or_masked_below = !Por::Util::HasTraitDeep(*view.pattern, "Or") || view.options == nullptr;
    }
    std::vector<int64_t> stamps;
    bool relaxed_or_masked_below = true;
  };
  auto stack = Dml::BuildDecoratorStack(std::make_unique<TestObjectStore>(F()), F());
  Observing<Seen> observing;
  auto transaction = DmlTest::BeginSync(*stack);
  ASSERT_FALSE(DmlTest::CreateSync(*transaction, *KeyedObject(1)));
  UnitPtr pattern = Comp({{"n", With(DW(0), "Or", Arr({DW(1)}))}});
  std::vector<Dml::ObjectPtr> read =
      DmlTest::ReadSync(*transaction, DmlTest::Request(std::move(pattern), Comp({{"Mask", Comp({{"n", Nil()}})}})));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_FALSE(Por::View::UnitLocator(*read[0]).Child("DmlTimeStamp").IsFound());  // masked
  EXPECT_EQ(observing.observer->stamps, std::vector<int64_t>{1});
  EXPECT_FALSE(observing.observer->relaxed_or_masked_below);
}

TEST(DecoratorStack, StampsAndSerialNumbersFromManyThreadsAreDistinct) {
  class Serials : public Dml::Monitoring::BaseDmlObserver {
   public:
    void OnBeginTransaction(Dml::Monitoring::ActivityId, uint64_t serial) override {
      std::lock_guard<std::mutex> lock(mutex);
      serials.insert(serial);
    }
    std::mutex mutex;
    std::set<uint64_t> serials;
  };
  DmlTest::TestStoreOptions on_workers;
  on_workers.complete_on_worker = true;
  auto base = std::make_unique<TestObjectStore>(F(), on_workers);
  TestObjectStore& objects = *base;
  auto stack = Dml::BuildDecoratorStack(std::move(base), F());
  Observing<Serials> observing;
  constexpr uint32_t kThreads = 6;
  constexpr uint32_t kEach = 40;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < kEach; ++i) {
        auto transaction = DmlTest::BeginSync(*stack);
        ASSERT_NE(transaction, nullptr);
        ASSERT_FALSE(DmlTest::CreateSync(*transaction, *KeyedObject(t * kEach + i + 1)));
        ASSERT_FALSE(DmlTest::CommitSync(*transaction));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int64_t> stamps;
  for (const Dml::ObjectPtr& object : objects.Objects()) {
    stamps.insert(Por::Util::GetUnitValue<int64_t>(Por::View::UnitLocator(*object).Child("DmlTimeStamp").Get()));
  }
  EXPECT_EQ(stamps.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*stamps.rbegin(), int64_t{kThreads * kEach});
  EXPECT_EQ(observing.observer->serials.size(), size_t{kThreads * kEach});
}

}  // namespace
