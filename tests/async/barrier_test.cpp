#include "async/barrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "common/trace.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

Common::Error Failure(uint32_t code = 0x00AB0001) { return Common::Error::Create(0x1234, code); }

// An action that stays running until completed by hand (or by its cancel, when told to).
struct Pending {
  AsyncTest::ScriptedAction action;
  std::shared_ptr<AsyncTest::ScriptedJob> job = std::make_shared<AsyncTest::ScriptedJob>();
  Async::ActionHandler* handler = nullptr;

  explicit Pending(bool cancel_completes = false) {
    action.script = [this](Async::ActionHandler& h) {
      handler = &h;
      return job;
    };
    if (cancel_completes) job->on_cancel = [this] { handler->OnCompletion(Async::GetCancelledError()); };
  }
};

class CaptureTrace : public Common::TraceLogic {
 public:
  CaptureTrace() { Common::AddTraceLogic(this); }
  ~CaptureTrace() override { Common::RemoveTraceLogic(this); }
  void TraceMessage(int32_t, int32_t, int32_t, const Common::WChar*) override {}
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {}
  void TraceError(int32_t level, const Common::Error& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors.push_back({level, error.GetCode()});
  }
  std::vector<std::pair<int32_t, uint32_t>> errors;

 private:
  std::mutex mutex_;
};

TEST(LazyBarrier, FirstFailureCancelsTheOthersAndIsTheResult) {
  Async::LazyBarrier barrier;
  Pending a(true), b, c(true);
  EXPECT_TRUE(barrier.Start(a.action).IsEmpty());
  EXPECT_TRUE(barrier.Start(b.action).IsEmpty());
  EXPECT_TRUE(barrier.Start(c.action).IsEmpty());
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = barrier.Wait(handler);
  EXPECT_EQ(job->Describe().text, u"ASYNC: Lazy barrier action job.");
  b.handler->OnCompletion(Failure());  // arrives while Running: unchanged
  EXPECT_EQ(a.job->cancels.load(), 1);
  EXPECT_EQ(c.job->cancels.load(), 1);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_EQ(handler.Result().GetCode(), 0x00AB0001u);
}

TEST(LazyBarrier, SynchronousFailureIsDecoratedWithTheBarrier) {
  Async::LazyBarrier barrier;
  Pending running(true);
  barrier.Start(running.action);
  Async::ImmediateResultAction fails{Failure()};
  const Common::Error started = barrier.Start(fails);
  EXPECT_EQ(started.GetCode(), Async::kErrorJobFailed);
  EXPECT_EQ(started.GetText(), u"ASYNC: Lazy barrier action job.");
  EXPECT_EQ(running.job->cancels.load(), 1);
  RecordingHandler handler;
  barrier.Wait(handler);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_EQ(handler.Result().GetCause().GetCode(), 0x00AB0001u);
}

TEST(LazyBarrier, StartAfterARecordedFailureIsRefused) {
  Async::LazyBarrier barrier;
  Pending running;
  barrier.Start(running.action);
  Async::ImmediateResultAction fails{Failure()};
  barrier.Start(fails);
  Pending refused;
  EXPECT_TRUE(barrier.Start(refused.action).HasCode(0x00AB0001));  // also while others still run
  EXPECT_EQ(refused.action.executions.load(), 0);
  running.handler->OnCompletion(Async::GetCancelledError());
  EXPECT_TRUE(barrier.Start(refused.action).HasCode(0x00AB0001));  // nothing runs any more
  EXPECT_EQ(refused.action.executions.load(), 0);
  RecordingHandler handler;
  barrier.Wait(handler);
}

TEST(LazyBarrier, WaitWithNothingStartedSucceedsAtOnce) {
  Async::LazyBarrier barrier;
  RecordingHandler handler;
  EXPECT_EQ(barrier.Wait(handler), nullptr);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
}

TEST(LazyBarrier, DestructionCancelsAndWaitsForTheRunningActions) {
  std::atomic<bool> completed{false};
  std::thread completer;
  Pending slow;
  slow.job->on_cancel = [&] {
    completer = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      completed.store(true);
      slow.handler->OnCompletion(Async::GetCancelledError());
    });
  };
  {
    Async::LazyBarrier barrier;
    barrier.Start(slow.action);
  }
  EXPECT_TRUE(completed.load());
  completer.join();
}

TEST(FullBarrier, FailuresGoToTheAccumulatorNotTheResult) {
  CaptureTrace trace;
  Async::BarrierErrorTracer tracer;
  Async::FullBarrier barrier(tracer);
  Async::ImmediateResultAction ok{Common::Error()};
  Async::ImmediateResultAction fail1{Failure(0x00AB0001)};
  Async::ImmediateResultAction fail2{Failure(0x00AB0002)};
  barrier.Start(fail1);
  barrier.Start(ok);
  barrier.Start(fail2);
  RecordingHandler handler;
  barrier.Wait(handler);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
  ASSERT_EQ(trace.errors.size(), 2u);
  EXPECT_EQ(trace.errors[0].first, Common::kTraceError);
}

TEST(FullBarrier, CancelOfItsJobCancelsEveryActionAndIsTheResult) {
  struct Indexes : Async::ResultAccumulator {
    std::vector<unsigned> seen;
    void Accumulate(unsigned index, const Common::Error&) override { seen.push_back(index); }
  } indexes;
  Async::FullBarrier barrier(indexes);
  Pending a(true), b(true);
  barrier.Start(a.action);
  barrier.Start(b.action);
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = barrier.Wait(handler);
  EXPECT_EQ(job->Describe().text, u"ASYNC: Full barrier action job.");
  job->Cancel();
  EXPECT_EQ(a.job->cancels.load(), 1);
  EXPECT_EQ(b.job->cancels.load(), 1);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_EQ(handler.Result().GetCode(), Async::kErrorCancelled);
  EXPECT_EQ(handler.Result().GetLineTag(), 0x368CB7423C1C08CEULL);
  EXPECT_EQ(indexes.seen, (std::vector<unsigned>{0, 1}));
}

}  // namespace
