#include "async/gateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "async/errors.h"
#include "async/job_control.h"
#include "async/sync_callback.h"
#include "fake_service.h"

namespace {

using AsyncTest::RecordingHandler;

// One request: its flag slot and its handler.
struct Passage {
  std::unique_ptr<Async::Gateway::Flag> flag;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job;

  bool Granted() { return handler.Count() == 1 && handler.Result().IsEmpty() && flag != nullptr; }
};

TEST(Gateway, GrantsInArrivalOrderSharedTogetherExclusiveAlone) {
  Async::Gateway gateway;
  Passage s1, s2, x, s3;
  s1.job = gateway.GetSharedPassage(s1.flag, s1.handler);
  s2.job = gateway.GetSharedPassage(s2.flag, s2.handler);
  EXPECT_TRUE(s1.Granted());
  EXPECT_TRUE(s2.Granted());
  EXPECT_EQ(s1.job->Describe().text, u"ASYNC: Gateway get shared passage job.");

  x.job = gateway.GetExclusivePassage(x.flag, x.handler);
  s3.job = gateway.GetSharedPassage(s3.flag, s3.handler);  // behind the queued exclusive one
  EXPECT_EQ(x.job->Describe().text, u"ASYNC: Gateway get exclusive passage job.");
  EXPECT_EQ(x.handler.Count(), 0);
  EXPECT_EQ(s3.handler.Count(), 0);

  s1.flag->Release();
  EXPECT_EQ(x.handler.Count(), 0);
  s2.flag.reset();  // destroying the flag ends the passage too
  EXPECT_TRUE(x.Granted());
  EXPECT_EQ(s3.handler.Count(), 0);
  x.flag->Release();
  x.flag->Release();  // once only
  EXPECT_TRUE(s3.Granted());
}

TEST(Gateway, HeldGatewayGrantsWhenTheConstructorsFlagGoes) {
  std::unique_ptr<Async::Gateway::Flag> holder;
  Async::Gateway gateway(holder);
  ASSERT_NE(holder, nullptr);
  Passage x;
  x.job = gateway.GetExclusivePassage(x.flag, x.handler);
  EXPECT_EQ(x.handler.Count(), 0);
  holder.reset();
  EXPECT_TRUE(x.Granted());
}

TEST(Gateway, CancelledRequestCompletesAtOnceAndItsTurnPassesStraightOn) {
  Async::Gateway gateway;
  Passage first, cancelled, next;
  first.job = gateway.GetExclusivePassage(first.flag, first.handler);
  cancelled.job = gateway.GetExclusivePassage(cancelled.flag, cancelled.handler);
  next.job = gateway.GetSharedPassage(next.flag, next.handler);
  cancelled.job->Cancel();
  ASSERT_EQ(cancelled.handler.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(cancelled.handler.Result()));
  EXPECT_EQ(cancelled.handler.Result().GetLineTag(), 0x38AF9BCF895870C3ULL);
  first.flag.reset();
  EXPECT_EQ(cancelled.handler.Count(), 1);
  EXPECT_EQ(cancelled.flag, nullptr);
  EXPECT_TRUE(next.Granted());
  cancelled.job->Cancel();  // after its turn: nothing
  EXPECT_EQ(cancelled.handler.Count(), 1);
}

TEST(Gateway, NextGrantMovesToAWorkerWhenTheReleasingThreadBlocks) {
  Async::Gateway gateway;
  Passage next;
  std::atomic<bool> granted_next{false};
  std::thread::id granting_thread, releasing_thread;
  // Granted on this thread: its handler releases the gate and then blocks until the next grant.
  class ReleaseThenBlock : public Async::ActionHandler {
   public:
    ReleaseThenBlock(std::unique_ptr<Async::Gateway::Flag>& flag, Passage& next, std::atomic<bool>& waited)
        : flag_(flag), next_(next), waited_(waited) {}
    void OnCompletion(Common::Error) override {
      flag_.reset();  // the next grant is now pending on this thread's grant loop
      Async::BeforeSynchronousWait(1);
      for (int i = 0; i < 10000 && next_.handler.Count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      waited_.store(next_.handler.Count() == 1);
    }

   private:
    std::unique_ptr<Async::Gateway::Flag>& flag_;
    Passage& next_;
    std::atomic<bool>& waited_;
  };
  std::unique_ptr<Async::Gateway::Flag> holder;
  std::unique_ptr<Async::Gateway::Flag> flag;
  Async::Gateway held(holder);
  ReleaseThenBlock blocker(flag, next, granted_next);
  held.GetExclusivePassage(flag, blocker);
  next.job = held.GetExclusivePassage(next.flag, next.handler);
  releasing_thread = std::this_thread::get_id();
  holder.reset();  // grants `blocker` on this thread
  EXPECT_TRUE(granted_next.load());
  granting_thread = next.handler.Thread();
  EXPECT_NE(granting_thread, releasing_thread);
  Async::Detail::DestroyService(true);
}

// A request that finds the gate open is granted inside the call; a handler that gives its passage
// back and asks again from inside the grant, over and over, keeps the stack flat (a nested grant
// per request would overflow it), and every request is granted in turn (a long chain may go on on
// a worker).
TEST(Gateway, AnOpenGateGrantsInsideTheCallAndAChainOfRequestsKeepsTheStack) {
  class AskAgain final : public Async::ActionHandler {
   public:
    AskAgain(Async::Gateway& gateway, int rounds) : gateway_(gateway), left_(rounds) {}
    void Start() { gateway_.GetExclusivePassage(flag_, *this); }
    void OnCompletion(Common::Error result) override {
      EXPECT_TRUE(result.IsEmpty());
      ++granted;
      flag_.reset();
      if (--left_ > 0) {
        Start();
      } else {
        done.set_value();
      }
    }
    int granted = 0;
    std::promise<void> done;

   private:
    Async::Gateway& gateway_;
    int left_;
    std::unique_ptr<Async::Gateway::Flag> flag_;
  };
  Async::Gateway gateway;
  Passage first;
  first.job = gateway.GetExclusivePassage(first.flag, first.handler);
  EXPECT_TRUE(first.Granted());  // inside the call
  EXPECT_EQ(first.handler.Thread(), std::this_thread::get_id());
  EXPECT_EQ(first.job->Describe().text, u"ASYNC: Gateway get exclusive passage job.");
  first.flag.reset();

  AskAgain chain(gateway, 300000);
  chain.Start();
  ASSERT_EQ(chain.done.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
  EXPECT_EQ(chain.granted, 300000);
  Passage after;
  after.job = gateway.GetExclusivePassage(after.flag, after.handler);
  EXPECT_TRUE(after.Granted());  // the chain gave every passage back
}

}  // namespace
