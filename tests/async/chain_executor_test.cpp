#include "async/chain_executor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/job_blocks.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

Common::Error Failure(uint32_t code) { return Common::Error::Create(0x1234, code); }

TEST(ChainExecutor, VisitsInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    std::vector<int> items;  // 0: the visit succeeds, else its error code
    int visited;
    uint32_t code;  // 0: success
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{0, 0, 0}, 3, 0},
      {{0, 0xAB0002, 0}, 2, 0xAB0002},
      {{0xAB0003}, 1, 0xAB0003},
  };
  for (const Case& c : cases) {
    std::vector<int> seen;
    RecordingHandler handler;
    std::shared_ptr<Async::Job> job = Async::Detail::RunChain(
        c.items.begin(), c.items.end(),
        [&seen](const int& item, Async::ActionHandler& h) {
          seen.push_back(item);
          return Async::CompleteWithResult(item ? Failure(item) : Common::Error(), h);
        },
        handler);
    EXPECT_FALSE(job);  // ended inside the call
    ASSERT_EQ(handler.Count(), 1);
    EXPECT_EQ(handler.Result().GetCode(), c.code);
    EXPECT_EQ(seen, std::vector<int>(c.items.begin(), c.items.begin() + c.visited));
  }
}

TEST(ChainExecutor, ManyVisitsCompletingInsideTheirCallKeepTheStackBounded) {
  std::vector<int> items(300000, 0);  // a recursing chain would overflow its stack here
  int visits = 0;
  RecordingHandler handler;
  Async::Detail::RunChain(
      items.begin(), items.end(),
      [&visits](int&, Async::ActionHandler& h) {
        ++visits;
        return Async::CompleteWithSuccess(h);
      },
      handler);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
  EXPECT_EQ(visits, 300000);
}

TEST(ChainExecutor, CancelReachesTheVisitInProgressAndEndsTheChain) {
  std::vector<int> items{1, 2, 3};
  auto pending = std::make_shared<AsyncTest::ScriptedJob>();
  Async::ActionHandler* visit_handler = nullptr;
  int visits = 0;
  pending->on_cancel = [&visit_handler] { visit_handler->OnCompletion(Async::GetCancelledError()); };
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = Async::Detail::RunChain(
      items.begin(), items.end(),
      [&](int&, Async::ActionHandler& h) -> std::shared_ptr<Async::Job> {
        ++visits;
        visit_handler = &h;
        return pending;
      },
      handler);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Describe().text, u"ASYNC: Chain executor step job.");
  visit_handler->OnCompletion(Common::Error());  // the second visit starts
  EXPECT_EQ(visits, 2);
  job->Cancel();
  EXPECT_EQ(pending->cancels.load(), 1);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(handler.Result()));
  EXPECT_EQ(visits, 2);
}

TEST(ChainExecutor, VisitsCompletingOnOtherThreads) {
  std::vector<int> items(200);
  for (int i = 0; i < 200; ++i) items[i] = i;
  std::vector<int> seen;  // visits never overlap, so no lock is needed
  std::vector<std::thread> threads;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = Async::Detail::RunChain(
      items.begin(), items.end(),
      [&](int& item, Async::ActionHandler& h) -> std::shared_ptr<Async::Job> {
        seen.push_back(item);
        auto visit = std::make_shared<AsyncTest::ScriptedJob>();
        threads.emplace_back([&h] { h.OnCompletion(Common::Error()); });
        return visit;
      },
      handler);
  ASSERT_TRUE(handler.WaitFor());
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(handler.Result().IsEmpty());
  EXPECT_EQ(seen, items);
}

TEST(ResultProcessingHandler, ForwardsTheProcessedResult) {
  RecordingHandler target;
  Async::Detail::ResultProcessingHandler handler(
      [](const Common::Error& result) { return result.IsEmpty() ? result : Failure(0xAB0009); }, &target);
  handler.OnCompletion(Common::Error());
  EXPECT_TRUE(target.Result().IsEmpty());
  handler.OnCompletion(Failure(0xAB0001));
  EXPECT_EQ(target.Count(), 2);
  EXPECT_EQ(target.Result().GetCode(), 0xAB0009u);
}

}  // namespace
