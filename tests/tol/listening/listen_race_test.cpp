// Cancelling a listen and completion waits while a writer thread keeps updating 100 activities,
// and dropping the jobs at once: each handler runs once and the listener hears nothing after the
// listen's handler. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "tol/listening/activity_listen_job.h"
#include "tol/listening/activity_monitoring.h"
#include "tol/listening/listening_fixtures.h"

namespace {

using namespace TolTest;

constexpr uint32_t kActivities = 100;

// Counts the calls, and those that come after `ended` was set.
class CountingListener : public Runtime::ActivityListener {
 public:
  void OnInInterest(const Plain&) override { Count(); }
  void OnStarted(const Common::Guid&) override { Count(); }
  void OnCompleted(const Common::Guid&) override { Count(); }
  void OnProgress(const Common::Guid&, const Por::View::Unit&) override { Count(); }
  void OnResult(const Common::Guid&, const Por::View::Unit&) override { Count(); }
  void OnCompletion(const Common::Guid&, const Por::View::Unit&) override { Count(); }
  void OnEscalate(const Common::Guid&, const Por::View::Unit&) override { Count(); }
  void OnResume(const Common::Guid&, const Por::View::Unit&) override { Count(); }
  void OnListenFailure(const Common::Error&) override { failures.fetch_add(1); }
  void OnOutOfInterest(const Common::Guid&) override { Count(); }

  std::atomic<bool> ended{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};
  std::atomic<int> failures{0};

 private:
  void Count() {
    calls.fetch_add(1);
    if (ended.load()) late.fetch_add(1);
  }
};

// The listen's handler: marks the listener ended before it records the result.
class EndingWaiter : public CompletionWaiter {
 public:
  explicit EndingWaiter(CountingListener& listener) : listener_(listener) {}
  void OnCompletion(Common::Error result) override {
    listener_.ended.store(true);
    CompletionWaiter::OnCompletion(std::move(result));
  }

 private:
  CountingListener& listener_;
};

class ListenRace : public testing::TestWithParam<Store> {
 protected:
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Stores, ListenRace, testing::ValuesIn(kStores),
                         [](const testing::TestParamInfo<Store>& info) { return std::string(info.param.name); });

TEST_P(ListenRace, CancelAndDropWhileAWriterUpdates) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    Dml::LocalDatabase db = OpenStore(GetParam(), dir);
    ActivityWriter writer(*db.editor);
    for (uint32_t n = 1; n <= kActivities; ++n) writer.Put(Record(n));

    CountingListener listener;
    EndingWaiter listen_done(listener);
    auto listen = std::make_shared<Runtime::ActivityListenJob>(AllActivities(), listener, *db.post_office, F(),
                                                               Runtime::kAllActivityEvents);
    listen->Start(listen_done);
    Tol::Util::ActivityMonitoringFacade facade(*db.post_office, F());
    std::vector<Common::Error> outputs(10);
    std::vector<std::unique_ptr<CompletionWaiter>> waits_done;
    std::vector<std::shared_ptr<Async::Job>> waits;
    for (uint32_t n = 0; n < outputs.size(); ++n) {
      waits_done.push_back(std::make_unique<CompletionWaiter>());
      waits.push_back(facade.WaitForCompletion(Id(n + 1), outputs[n], *waits_done.back()));
    }

    std::atomic<bool> stop{false};
    std::thread updates([&] {
      for (uint32_t step = 0; !stop.load(); ++step) {
        const uint32_t n = step % kActivities + 1;
        writer.Put(Record(n).Progress(DW(step)));
      }
    });
    // A different moment in each round, from at once to well into the updates.
    while (listener.calls.load() < round * 150 && listen_done.Calls() == 0) std::this_thread::yield();
    listen->Cancel();
    listen.reset();
    for (auto& wait : waits) {
      wait->Cancel();
      wait.reset();
    }
    stop.store(true);
    updates.join();

    EXPECT_TRUE(listen_done.Wait().HasCode(Async::kErrorCancelled));
    for (auto& done : waits_done) {
      EXPECT_TRUE(done->Wait().HasCode(Async::kErrorCancelled));
      EXPECT_EQ(done->Calls(), 1);
    }
    // Writes after the cancel reach no one.
    writer.Put(Record(1).State(DW(5)));
    writer.Put(Record(kActivities + 1));
    db = Dml::LocalDatabase();
    EXPECT_EQ(listen_done.Calls(), 1);
    EXPECT_EQ(listener.late.load(), 0);
    EXPECT_EQ(listener.failures.load(), 0);
  }
}

}  // namespace
