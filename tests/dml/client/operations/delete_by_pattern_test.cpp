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
#include "dml/long_write_scope.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "por/util/arrays.h"
#include "por/util/paths.h"
#include "por/util/sort_keys.h"
#include "por/util/traits.h"
#include "por/unit_value.h"
#include "support/busy_pause.h"

namespace {

using namespace Por::Testing;
using DmlTest::FakePostOffice;
using DmlTest::RecordingRegistry;

Common::Error Failure(uint32_t code) { return Common::Error::Create(1, code); }

// A post office whose count reports answer `matching` (no counter object when negative), and
// whose page reads answer the next of the `matching` objects up to the page's limit, as if each
// page read were then deleted: the objects are stamped 1, 2, ... in order.
struct CountingOffice : FakePostOffice {
  explicit CountingOffice(int64_t matching) {
    on_report = [this, matching](const Dml::ViewSpec& view, Dml::ReportReader& reader, Async::ActionHandler& handler) {
      if (Dml::ReportOptions::HasCounter(view.options.get())) {
        if (matching >= 0) reader.OnReport(*Comp({{"CounterValue", DW(static_cast<uint32_t>(matching))}}));
        return Async::CompleteWithSuccess(handler);
      }
      const int64_t n = std::min<int64_t>(Dml::ReportOptions::GetLimit(view.options.get()),
                                          std::max<int64_t>(matching - served, 0));
      for (int64_t i = 0; i < n; ++i) reader.OnReport(*Comp({{"DmlTimeStamp", SQW(++served)}}));
      return Async::CompleteWithSuccess(handler);
    };
  }
  int64_t served = 0;
};

// The stamp a pattern asks to be greater than, -1 without one.
int64_t BoundOf(const Por::View::Unit& pattern) {
  const Por::View::Unit* stamp = Por::Util::FindUnitByPath(u".DmlTimeStamp", pattern);
  if (stamp == nullptr) return -1;
  const Por::View::Unit* value = Por::Util::FindUniqueTraitValue(*stamp, "Greater");
  EXPECT_NE(value, nullptr);
  return value != nullptr ? Por::Util::GetUnitValue<int64_t>(*value) : -2;
}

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

Common::Error RunDelete(FakePostOffice& office, RecordingRegistry& registry, Dml::UnitPtr options,
                        uint32_t pages_per_registration = 1) {
  const Dml::ViewSpec request(Comp({{"kind", DW(1)}}), std::move(options));
  return DmlTest::RunSync([&](Async::ActionHandler& h) {
    return Dml::DeleteByPattern::Run(request, office, registry, F(), h, pages_per_registration);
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

// Pages in stamp order read their objects first, each after the largest stamp the page before
// read, then delete as many as they read from that same bound; a page that reads nothing ends the
// run, also before the count is reached. Pages sorted otherwise read nothing and carry no bound.
TEST(DeleteByPattern, PagesStartAfterTheLargestStampThePageBeforeRead) {
  const struct {
    int64_t matching;
    int64_t served;  // objects already gone when the run starts
    Dml::UnitPtr options;
    std::vector<int64_t> read_bounds;
    std::vector<uint32_t> pages;
  } cases[] = {
      {250, 0, nullptr, {-1, 100, 200}, {100, 100, 50}},
      {250, 180, nullptr, {-1, 250}, {70}},  // the store holds fewer than counted
      {150, 0, Comp({{"LimitOptions", DW(150)}}), {}, {100, 50}},
  };
  for (const auto& c : cases) {
    CountingOffice office(c.matching);
    office.served = c.served;
    RecordingRegistry registry;
    EXPECT_FALSE(RunDelete(office, registry, c.options)) << c.matching;
    std::vector<int64_t> read_bounds;
    for (size_t i = 1; i < office.views.size(); ++i) read_bounds.push_back(BoundOf(*office.views[i].pattern));
    EXPECT_EQ(read_bounds, c.read_bounds) << c.matching;
    const std::vector<Page> pages = PagesOf(registry);
    ASSERT_EQ(pages.size(), c.pages.size()) << c.matching;
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i].limit, c.pages[i]) << c.matching << " page " << i;
      const Por::View::Unit* pattern = Por::Util::FindUnitByPath(u".Pattern", *registry.calls[i].first);
      ASSERT_NE(pattern, nullptr);
      EXPECT_EQ(BoundOf(*pattern), i < read_bounds.size() ? read_bounds[i] : -1) << c.matching << " page " << i;
      EXPECT_NE(Por::Util::FindUnitByPath(u".kind", *pattern), nullptr);
    }
  }
}

// Pages in stamp order may go several to a registration: one read of them all, then one
// BatchOperation of their DeleteByPattern operations (a lone page goes as itself), each page with
// its own limit and bound, so that each takes exactly the objects the read found for it in turn.
TEST(DeleteByPattern, SeveralPagesInStampOrderGoInOneRegistration) {
  struct Page {
    uint32_t limit;
    int64_t bound;
  };
  const struct {
    int64_t matching;
    int64_t served;
    Dml::UnitPtr options;
    uint32_t at_once;
    std::vector<uint32_t> read_limits;
    std::vector<std::vector<Page>> registrations;
  } cases[] = {
      {250, 0, nullptr, 2, {200, 50}, {{{100, -1}, {100, 100}}, {{50, 200}}}},
      {1000, 0, nullptr, 10, {1000}, {{{100, -1}, {100, 100}, {100, 200}, {100, 300}, {100, 400}, {100, 500},
                                       {100, 600}, {100, 700}, {100, 800}, {100, 900}}}},
      {301, 0, nullptr, 2, {200, 101}, {{{100, -1}, {100, 100}}, {{100, 200}, {1, 300}}}},
      {250, 0, nullptr, 0xFFFFFFFFu, {250}, {{{100, -1}, {100, 100}, {50, 200}}}},  // no overflow
      {250, 180, nullptr, 10, {250, 180, 1}, {{{70, -1}}}},  // fewer than counted; the last read puts back
      {150, 0, Comp({{"LimitOptions", DW(150)}}), 10, {}, {{{100, -1}}, {{50, -1}}}},  // unsorted: one by one
  };
  for (const auto& c : cases) {
    CountingOffice office(c.matching);
    office.served = c.served;
    RecordingRegistry registry;
    EXPECT_FALSE(RunDelete(office, registry, c.options, c.at_once)) << c.matching;
    std::vector<uint32_t> read_limits;
    for (size_t i = 1; i < office.views.size(); ++i)
      read_limits.push_back(Dml::ReportOptions::GetLimit(office.views[i].options.get()));
    EXPECT_EQ(read_limits, c.read_limits) << c.matching;
    ASSERT_EQ(registry.calls.size(), c.registrations.size()) << c.matching;
    for (size_t r = 0; r < c.registrations.size(); ++r) {
      const Por::View::Unit& registered = *registry.calls[r].first;
      std::vector<const Por::View::Unit*> operations;
      if (Por::Util::HasTraitWithStringValue(registered, "Type", u"Dml::Operation::BatchOperation")) {
        const Por::View::Unit* array = Por::Util::FindUnitByPath(u".Operations", registered);
        ASSERT_NE(array, nullptr);
        for (uint32_t i = 0; i < Por::Util::GetArraySize(*array); ++i)
          operations.push_back(Por::Util::GetArrayElement(*array, i));
        EXPECT_GT(operations.size(), 1u);
      } else {
        operations.push_back(&registered);
      }
      ASSERT_EQ(operations.size(), c.registrations[r].size()) << c.matching << " registration " << r;
      for (size_t i = 0; i < operations.size(); ++i) {
        const Por::View::Unit& operation = *operations[i];
        EXPECT_TRUE(Por::Util::HasTraitWithStringValue(operation, "Type", u"Dml::Operation::DeleteByPattern"));
        const Por::View::Unit* options = Por::Util::FindUnitByPath(u".Options", operation);
        const Por::View::Unit* pattern = Por::Util::FindUnitByPath(u".Pattern", operation);
        ASSERT_NE(options, nullptr);
        ASSERT_NE(pattern, nullptr);
        EXPECT_EQ(Dml::ReportOptions::GetLimit(options), c.registrations[r][i].limit) << c.matching << " " << r << i;
        EXPECT_EQ(BoundOf(*pattern), c.registrations[r][i].bound) << c.matching << " " << r << i;
        EXPECT_NE(Por::Util::FindUnitByPath(u".kind", *pattern), nullptr);
      }
    }
  }
}

// A run of several pages at a time doubles its registrations' pages up to ten times the first;
// one page at a time stays one.
TEST(DeleteByPattern, RegistrationsGrowToTenTimesTheFirst) {
  const struct {
    int64_t matching;
    uint32_t at_once;
    std::vector<uint32_t> read_limits;
    std::vector<size_t> operations;  // per registration
  } cases[] = {
      {7000, 2, {200, 400, 800, 1600, 2000, 2000}, {2, 4, 8, 16, 20, 20}},
      {45000, 10, {1000, 2000, 4000, 8000, 10000, 10000, 10000}, {10, 20, 40, 80, 100, 100, 100}},
      {300, 1, {100, 100, 100}, {1, 1, 1}},
      {1000, 0xFFFFFFFFu, {1000}, {10}},  // no overflow
  };
  for (const auto& c : cases) {
    CountingOffice office(c.matching);
    RecordingRegistry registry;
    EXPECT_FALSE(RunDelete(office, registry, nullptr, c.at_once)) << c.matching;
    std::vector<uint32_t> read_limits;
    for (size_t i = 1; i < office.views.size(); ++i) {
      if (!Dml::ReportOptions::HasCounter(office.views[i].options.get()))
        read_limits.push_back(Dml::ReportOptions::GetLimit(office.views[i].options.get()));
    }
    EXPECT_EQ(read_limits, c.read_limits) << c.matching;
    std::vector<size_t> operations;
    for (const auto& call : registry.calls) {
      const Por::View::Unit* array = Por::Util::FindUnitByPath(u".Operations", *call.first);
      operations.push_back(array != nullptr ? Por::Util::GetArraySize(*array) : 1);
    }
    EXPECT_EQ(operations, c.operations) << c.matching;
  }
}

// Runs of several pages at a time make their store calls inside a LongWriteScope (a file store
// keeps its widened page cache from batch to batch), all but the count and the last registration.
// A run that ends after a call made inside the scope (nothing left to read, a failed registration)
// reads the first object after its bound outside it, so that the store puts the cache back. One
// page at a time (a remote service's requests) makes no call inside a scope.
TEST(DeleteByPattern, BatchesButTheLastRunInALongWriteScope) {
  const struct {
    int64_t matching;
    int64_t served;
    uint32_t at_once;
    std::vector<Common::Error> results;
    uint32_t code;
    const char* calls;  // c: count, r/R: read outside/inside the scope, g/G: registration
  } cases[] = {
      {5000, 0, 10, {}, 0, "cRGRGRg"},  // 1,000, 2,000, 2,000
      {250, 180, 10, {}, 0, "cRGRr"},  // nothing left to read: one more read puts the cache back
      {5000, 0, 10, {Common::Error(), Failure(0xFC0024)}, 0xFC0024, "cRGRGr"},
      {250, 0, 1, {}, 0, "crgrgrg"},
  };
  struct ScopeRegistry : RecordingRegistry {
    std::shared_ptr<Async::Job> Register(const Dml::UnitPtr& object, Async::ActionHandler& handler) override {
      *calls_seen += Dml::LongWriteScope::Active() ? 'G' : 'g';
      return RecordingRegistry::Register(object, handler);
    }
    std::string* calls_seen = nullptr;
  };
  for (const auto& c : cases) {
    std::string seen;
    CountingOffice office(c.matching);
    office.served = c.served;
    auto serve = office.on_report;
    office.on_report = [&](const Dml::ViewSpec& view, Dml::ReportReader& reader, Async::ActionHandler& handler) {
      const bool scoped = Dml::LongWriteScope::Active();
      seen += Dml::ReportOptions::HasCounter(view.options.get()) ? (scoped ? 'C' : 'c') : (scoped ? 'R' : 'r');
      return serve(view, reader, handler);
    };
    ScopeRegistry registry;
    registry.calls_seen = &seen;
    registry.results = c.results;
    const Common::Error result = RunDelete(office, registry, nullptr, c.at_once);
    EXPECT_TRUE(c.code == 0 ? !result : result.HasCode(c.code)) << c.calls;
    EXPECT_EQ(seen, c.calls);
    EXPECT_FALSE(Dml::LongWriteScope::Active());
    if (seen.back() == 'r') {
      EXPECT_EQ(Dml::ReportOptions::GetLimit(office.views.back().options.get()), 1u) << c.calls;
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
    for (int spin = 0; spin < round * 10 && handler.Count() == 0; ++spin) velrun_test::BusyPause(1);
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
