#include "async/action_hive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

// Runs stay open until completed by hand; a cancel completes them with the cancellation when told.
struct Runs {
  std::vector<Async::ActionHandler*> handlers;
  int cancels = 0;
  bool cancel_completes = true;

  std::unique_ptr<Async::Action> Make() {
    auto action = std::make_unique<AsyncTest::ScriptedAction>();
    action->script = [this](Async::ActionHandler& h) {
      handlers.push_back(&h);
      auto job = std::make_shared<AsyncTest::ScriptedJob>();
      job->on_cancel = [this, &h] {
        ++cancels;
        if (cancel_completes) h.OnCompletion(Async::GetCancelledError());
      };
      return job;
    };
    return action;
  }
  void CompleteLast(Common::Error result = Common::Error()) { handlers.back()->OnCompletion(std::move(result)); }
};

TEST(ActionHive, RunWaitsForAnAdditionThenStartsIt) {
  Async::ActionHive::DetachableHive hive;
  RecordingHandler first;
  std::shared_ptr<Async::Job> job = hive.Run(first);
  EXPECT_EQ(job->Describe().text, u"ASYNC: Action hive waits for events job.");
  EXPECT_EQ(first.Count(), 0);
  Runs runs;
  hive.AddAction(runs.Make());
  ASSERT_EQ(first.Count(), 1);  // the addition is the event
  EXPECT_TRUE(runs.handlers.empty());

  RecordingHandler second;
  hive.Run(second);
  ASSERT_EQ(runs.handlers.size(), 1u);
  EXPECT_EQ(second.Count(), 0);
  runs.CompleteLast();
  EXPECT_EQ(second.Count(), 1);
  RecordingHandler busy;
  hive.Run(busy);  // the run-once record is gone: only the waiting record runs
  EXPECT_EQ(runs.handlers.size(), 1u);
  hive.Detach(nullptr);
}

TEST(ActionHive, CyclicRecordRunsAtEachRunUntilRemoved) {
  Async::ActionHive::DetachableHive hive;
  Runs runs;
  Async::ActionHive::RecordKey key = hive.AddCyclicAction(runs.Make());
  for (int i = 1; i <= 3; ++i) {
    RecordingHandler handler;
    hive.Run(handler);
    ASSERT_EQ(runs.handlers.size(), static_cast<size_t>(i));
    runs.CompleteLast(i == 2 ? Common::Error::Create(1, 0x00AB0001) : Common::Error());  // a failure requeues too
    EXPECT_EQ(handler.Count(), 1);
  }
  RecordingHandler running;
  hive.Run(running);  // fourth run in progress
  ASSERT_EQ(runs.handlers.size(), 4u);
  runs.cancel_completes = false;
  hive.RemoveAction(key);  // cancels the run; a stop record waits for its end
  EXPECT_EQ(runs.cancels, 1);
  EXPECT_EQ(running.Count(), 0);
  runs.CompleteLast();  // the removed run ends (ignoring the cancel): an event
  EXPECT_EQ(running.Count(), 1);
  RecordingHandler after;
  hive.Run(after);  // only the stop record runs, and ends at once: the run it waits for has ended
  EXPECT_EQ(after.Count(), 1);
  EXPECT_EQ(runs.handlers.size(), 4u);  // forgotten
  hive.Detach(nullptr);
}

TEST(ActionHive, RemovedPendingRecordNeverRuns) {
  Async::ActionHive::DetachableHive hive;
  Runs runs;
  hive.RemoveAction(hive.AddAction(runs.Make()));
  RecordingHandler handler;
  hive.Run(handler);
  EXPECT_TRUE(runs.handlers.empty());
  hive.Detach(nullptr);
}

// The key of a finished record never names a later record, although a later record is often made
// where the finished one was.
TEST(ActionHive, KeysOfFinishedRecordsNameNoLaterRecord) {
  Async::ActionHive::DetachableHive hive;
  for (int i = 0; i < 50; ++i) {
    const Async::ActionHive::RecordKey finished = hive.AddAction(Async::MakeSuccessAction());
    RecordingHandler ran;
    hive.Run(ran);
    ASSERT_EQ(ran.Count(), 1);  // ended and forgotten
    Runs later;
    const Async::ActionHive::RecordKey key = hive.AddAction(later.Make());
    EXPECT_NE(key, finished);
    hive.RemoveAction(finished);
    RecordingHandler next;
    hive.Run(next);
    ASSERT_EQ(later.handlers.size(), 1u) << "the later record was removed by a stale key";
    later.CompleteLast();
  }
  hive.Detach(nullptr);
}

// Threads add records and remove them by key (pending, running or finished) while the owner keeps
// running the hive.
TEST(ActionHive, RecordsComeAndGoWhileTheHiveRuns) {
  Async::ActionHive::DetachableHive hive;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        const Async::ActionHive::RecordKey key = hive.AddAction(Async::MakeSuccessAction());
        if (i % 2 == 0) std::this_thread::yield();
        hive.RemoveAction(key);
      }
    });
  }
  std::thread owner([&] {
    while (!stop.load()) {
      RecordingHandler handler;
      hive.Run(handler);
      handler.WaitFor();
    }
  });
  for (auto& t : threads) t.join();
  stop.store(true);
  hive.AddAction(Async::MakeSuccessAction());  // wakes the owner's last run
  owner.join();
  hive.Detach(nullptr);
}

TEST(ActionHive, DetachStopsInTheBackgroundKeepingItsDataUntilTheLastRunEnds) {
  Runs runs;
  runs.cancel_completes = false;  // the run ignores the cancel and ends later
  auto keep = std::make_shared<int>(1);
  std::weak_ptr<int> watch = keep;
  {
    Async::ActionHive::DetachableHive hive;
    hive.AddAction(runs.Make());
    RecordingHandler handler;
    hive.Run(handler);
    ASSERT_EQ(runs.handlers.size(), 1u);
    hive.Detach(std::move(keep));
    EXPECT_TRUE(Async::IsCancelled(handler.Result()));  // the owner's pending read ends with the detach
  }
  EXPECT_EQ(runs.cancels, 1);
  EXPECT_FALSE(watch.expired());
  runs.CompleteLast(Async::GetCancelledError());
  EXPECT_TRUE(watch.expired());
}

}  // namespace
