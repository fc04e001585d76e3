#include "dml/client/operations/delete_by_pattern.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "async/fake_service.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "dml/client/operations/promise_facade.h"
#include "dml/client/options/report_options.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "por/util/paths.h"
#include "por/util/sort_keys.h"
#include "por/util/traits.h"

namespace {

using namespace Por::Testing;
using DmlTest::FakePostOffice;
using DmlTest::RecordingRegistry;

Common::Error Failure(uint32_t code) { return Common::Error::Create(1, code); }

// A post office whose count reports answer `matching` (no counter object when negative).
struct CountingOffice : FakePostOffice {
  explicit CountingOffice(int64_t matching) {
    on_report = [matching](const Dml::ViewSpec& view, Dml::ReportReader& reader, Async::ActionHandler& handler) {
      EXPECT_TRUE(Dml::ReportOptions::HasCounter(view.options.get()));
      if (matching >= 0) reader.OnReport(*Comp({{"CounterValue", DW(static_cast<uint32_t>(matching))}}));
      return Async::CompleteWithSuccess(handler);
    };
  }
};

struct Page {
  uint32_t limit;
  bool sorted;
};

// The registered operations' limits, and whether each sorts by ascending "DmlTimeStamp" (and by
// nothing else).
std::vector<Page> PagesOf(const RecordingRegistry& registry) {
  std::vector<Page> pages;
  for (const auto& call : registry.calls) {
    EXPECT_STREQ(call.operation, "Register");
    EXPECT_TRUE(Por::Util::HasTraitWithStringValue(*call.first, "Type", u"Dml::Operation::DeleteByPattern"));
    const Por::View::Unit* options = Por::Util::FindUnitByPath(u".Options", *call.first);
    EXPECT_NE(options, nullptr);
    if (options == nullptr) continue;
    bool sorted = false;
    if (Dml::ReportOptions::HasSorting(options)) {
      const std::vector<Por::Util::SortingSpec> keys = Dml::ReportOptions::ReadSorting(options);
      sorted = keys.size() == 1 && keys[0].path == u".DmlTimeStamp" && !keys[0].descending;
      EXPECT_TRUE(sorted) << keys.size();
    }
    pages.push_back({Dml::ReportOptions::GetLimit(options), sorted});
  }
  return pages;
}

Common::Error RunDelete(FakePostOffice& office, RecordingRegistry& registry, Dml::UnitPtr options) {
  const Dml::ViewSpec request(Comp({{"kind", DW(1)}}), std::move(options));
  return DmlTest::RunSync([&](Async::ActionHandler& h) {
    return Dml::DeleteByPattern::Run(request, office, registry, F(), h);
  });
}

TEST(DeleteByPattern, PagesOfAtMostAHundredCappedByTheLimit) {
  const struct {
    int64_t matching;
    Dml::UnitPtr options;
    std::vector<uint32_t> pages;
    bool sorted;
  } cases[] = {
      {250, nullptr, {100, 100, 50}, true},
      {1000, Comp({{"LimitOptions", DW(150)}}), {100, 50}, false},
      {0, nullptr, {}, true},
      {100, nullptr, {100}, true},
      {101, nullptr, {100, 1}, true},
      {10, Comp({{"LimitOptions", DW(0)}}), {}, false},
      {-1, nullptr, {}, true},  // no counter object: nothing registered, success
  };
  for (const auto& c : cases) {
    CountingOffice office(c.matching);
    RecordingRegistry registry;
    EXPECT_FALSE(RunDelete(office, registry, c.options)) << c.matching;
    const std::vector<Page> pages = PagesOf(registry);
    ASSERT_EQ(pages.size(), c.pages.size()) << c.matching;
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].limit, c.pages[i]) << c.matching << " page " << i;
      EXPECT_EQ(pages[i].sorted, c.sorted) << c.matching << " page " << i;
    }
  }
}

TEST(DeleteByPattern, AFailingPageEndsTheRunAndKeepsTheEarlierPages) {
  CountingOffice office(250);
  RecordingRegistry registry;
  registry.results = {Common::Error(), Failure(0xFC0024)};
  EXPECT_TRUE(RunDelete(office, registry, nullptr).HasCode(0xFC0024));
  EXPECT_EQ(registry.calls.size(), 2u);
}

TEST(DeleteByPattern, SortKeysTheStoresCannotReadFailBeforeAnyRequest) {
  FakePostOffice office;
  office.on_report = [](const Dml::ViewSpec&, Dml::ReportReader&, Async::ActionHandler& handler) {
    ADD_FAILURE() << "counted";
    return Async::CompleteWithSuccess(handler);
  };
  RecordingRegistry registry;
  const Common::Error error = RunDelete(office, registry, Comp({{"SortingOptions", Arr({DW(1)})}}));
  EXPECT_EQ(error.GetCode(), 0xFC0023u);
  EXPECT_FALSE(error.GetCause());
  EXPECT_TRUE(registry.calls.empty());
}

TEST(DeleteByPattern, OnlyAnAscendingMarkerWithItsBlankKeepsTheSort) {
  const struct {
    const char* marker;
    bool ascending;
  } cases[] = {{"Ascending ", true}, {"Ascending", false}, {"Descending", false}, {nullptr, false}};
  for (const auto& c : cases) {
    UnitPtr stamp = c.marker ? With(SQW(0), c.marker, Nil()) : SQW(0);
    const Dml::DeleteByPattern::State state(Dml::ViewSpec(Comp({}), Comp({{"DmlTimeStamp", std::move(stamp)}})));
    EXPECT_EQ(state.ascending_by_time_stamp, c.ascending) << (c.marker ? c.marker : "no marker");
    EXPECT_EQ(state.limit, Dml::DeleteByPattern::kNoLimit);
  }
}

TEST(DeleteByPattern, CancelEndsTheRunAfterThePageInFlight) {
  CountingOffice office(250);
  RecordingRegistry registry;
  registry.park = true;
  AsyncTest::RecordingHandler handler;
  const Dml::ViewSpec request(Comp({{"kind", DW(1)}}), nullptr);
  std::shared_ptr<Async::Job> job = Dml::DeleteByPattern::Run(request, office, registry, F(), handler);
  ASSERT_NE(job, nullptr);
  ASSERT_NE(registry.parked, nullptr);
  job->Cancel();
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(handler.Result()));
  EXPECT_EQ(registry.calls.size(), 1u);
}

// Completes each registration on a worker thread of its own; a cancel completes a registration
// still queued with 0xF90002.
class ThreadedRegistry : public RecordingRegistry {
 public:
  ThreadedRegistry() : worker_([this] { Work(); }) {}
  ~ThreadedRegistry() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }

  std::shared_ptr<Async::Job> Register(const Dml::UnitPtr&, Async::ActionHandler& handler) override {
    ++registered;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&handler);
    }
    wake_.notify_one();
    return std::make_shared<DmlTest::CallbackJob>([this, h = &handler] {
      if (Take(h)) h->OnCompletion(Async::MakeCancelledError(1));
    });
  }

  std::atomic<int> registered{0};

 private:
  bool Take(Async::ActionHandler* handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it != handler) continue;
      queue_.erase(it);
      return true;
    }
    return false;
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Async::ActionHandler* handler = queue_.front();
      queue_.pop_front();
      lock.unlock();
      handler->OnCompletion(Common::Error());
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Async::ActionHandler*> queue_;
  bool stop_ = false;
  std::thread worker_;
};

TEST(DeleteByPattern, CancelRacingPagesCompletedOnAnotherThread) {
  for (int round = 0; round < 200; ++round) {
    AsyncTest::RecordingHandler handler;  // outlives the worker
    CountingOffice office(2000);
    ThreadedRegistry registry;
    const Dml::ViewSpec request(Comp({{"kind", DW(1)}}), nullptr);
    std::shared_ptr<Async::Job> job = Dml::DeleteByPattern::Run(request, office, registry, F(), handler);
    ASSERT_NE(job, nullptr);
    for (int spin = 0; spin < round * 10 && handler.Count() == 0; ++spin) std::this_thread::yield();
    job->Cancel();
    ASSERT_TRUE(handler.WaitFor()) << round;
    const Common::Error result = handler.Result();
    EXPECT_TRUE(!result || Async::IsCancelled(result)) << round;
    EXPECT_EQ(handler.Count(), 1);
    EXPECT_LE(registry.registered.load(), 20);
    if (!result) {
      EXPECT_EQ(registry.registered.load(), 20);
    }
  }
}

// Every page completes inside its call: the loop must not grow the stack per page.
TEST(DeleteByPattern, ManyPagesCompletedInPlace) {
  CountingOffice office(1000000);
  RecordingRegistry registry;
  EXPECT_FALSE(RunDelete(office, registry, nullptr));
  EXPECT_EQ(registry.calls.size(), 10000u);
}

// Pages that complete in place run inside the start of the job that runs the delete, as on the
// in-memory store: a cancel of that start from another thread, while the third page runs, ends the
// run after that page.
TEST(DeleteByPattern, CancelReachesPagesCompletedInPlace) {
  struct CancellingRegistry : RecordingRegistry {
    std::shared_ptr<Async::Job> Register(const Dml::UnitPtr& object, Async::ActionHandler& handler) override {
      if (calls.size() == 2) std::thread([this] { start->Cancel(); }).join();
      return RecordingRegistry::Register(object, handler);
    }
    Async::JobControl* start = nullptr;
  };
  CountingOffice office(1000000);
  CancellingRegistry registry;
  Async::JobControl start;
  registry.start = &start;
  AsyncTest::RecordingHandler handler;
  const Dml::ViewSpec request(Comp({{"kind", DW(1)}}), nullptr);
  std::unique_ptr<Async::Action> run = Async::ActionAdaptor::Make(
      [&](Async::ActionHandler& h) { return Dml::DeleteByPattern::Run(request, office, registry, F(), h); });
  start.Start(*run, handler, nullptr);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(handler.Result())) << handler.Result().GetCode();
  EXPECT_EQ(registry.calls.size(), 3u);
}

TEST(DeleteByPattern, AWordLimitThrowsBeforeAnythingStarts) {
  CountingOffice office(10);
  RecordingRegistry registry;
  AsyncTest::RecordingHandler handler;
  Common::Error error = DmlTest::ErrorOf([&] {
    const Dml::ViewSpec request(Comp({}), Comp({{"LimitOptions", Word(5)}}));
    Dml::DeleteByPattern::Run(request, office, registry, F(), handler);
  });
  EXPECT_EQ(error.GetCode(), 0xFA000Au);
  EXPECT_EQ(office.reports, 0);
  EXPECT_EQ(handler.Count(), 0);
}

TEST(PromiseFacade, MissingServicesAndCounterValues) {
  const Dml::PromiseFacade no_office(nullptr, nullptr, &F());
  uint32_t count = 7;
  Common::Error error = DmlTest::RunSync([&](Async::ActionHandler& h) {
    return no_office.Count(Dml::ViewSpec(Nil(), nullptr))(count, h);
  });
  EXPECT_TRUE(error.HasCode(0xFC0031));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DmlTest::ErrorOf([&] { no_office.Register(Comp({})); }).GetCode(), 0xFC0031u);

  FakePostOffice office;
  office.objects = {Comp({{"CounterValue", DW(3)}}), Comp({{"CounterValue", DW(9)}})};
  const Dml::PromiseFacade facade(&office, nullptr, &F());
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return facade.Count(Dml::ViewSpec(Nil(), nullptr))(count, h); }));
  EXPECT_EQ(count, 9u);  // the last report wins
  office.objects = {Comp({{"CounterValue", QW(9)}})};
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return facade.Count(Dml::ViewSpec(Nil(), nullptr))(count, h); }));
  EXPECT_EQ(count, 0u);
}

}  // namespace
