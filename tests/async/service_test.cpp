#include "async/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/execution_service.h"
#include "async/metronome.h"
#include "async/timeout_service.h"
#include "common/text.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

bool WaitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 10000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

// Runs until cancelled (or at once when `blocking` is false); counts runs and cancels.
class TestWork : public Async::Work {
 public:
  explicit TestWork(bool blocking, std::function<Common::Error()> body = nullptr)
      : blocking_(blocking), body_(std::move(body)) {}
  Common::Error Run() override {
    runs.fetch_add(1);
    running.store(true);
    if (blocking_) WaitUntil(cancelled);
    return body_ ? body_() : Common::Error();
  }
  void Cancel() override {
    cancels.fetch_add(1);
    cancelled.store(true);
  }
  std::atomic<int> runs{0}, cancels{0};
  std::atomic<bool> running{false}, cancelled{false};

 private:
  const bool blocking_;
  std::function<Common::Error()> body_;
};

class ServiceTest : public ::testing::Test {
 protected:
  void TearDown() override { Async::Detail::DestroyService(true); }
};

TEST_F(ServiceTest, InstanceIsCreatedOnceAcrossThreads) {
  Async::Service* other = nullptr;
  std::thread t([&] { other = Async::Service::Instance(); });
  Async::Service* mine = Async::Service::Instance();
  t.join();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine, other);
}

TEST_F(ServiceTest, RunTaskReportsTheWorksResult) {
  Async::Service& service = *Async::Service::Instance();
  TestWork ok(false, [] { return Common::Error::Create(1, 0x00AB0001); });
  RecordingHandler handler;
  service.RunTask(ok, handler);
  ASSERT_TRUE(handler.WaitFor());
  EXPECT_EQ(handler.Result().GetCode(), 0x00AB0001u);

  TestWork throws(false, []() -> Common::Error { throw std::runtime_error("bad input"); });
  RecordingHandler failed;
  service.RunTask(throws, failed);
  ASSERT_TRUE(failed.WaitFor());
  // A failure that arrives before the start returned is delivered decorated with the job's
  // description (0xF90004), the work's error as its cause.
  const Common::Error work_error = failed.Result().FindByCode(Async::kErrorWorkException);
  EXPECT_EQ(work_error.GetCode(), Async::kErrorWorkException) << Common::ToUtf8(Common::Error::ToText(failed.Result()));
  EXPECT_EQ(work_error.GetText(), u"ASYNC: STD exception 'bad input' has occurred during work execution.");
}

TEST_F(ServiceTest, CancelledTaskEitherNeverRunsOrHasItsWorkCancelled) {
  Async::Service& service = *Async::Service::Instance();
  int never_ran = 0;
  for (int i = 0; i < 200; ++i) {
    TestWork work(true);
    RecordingHandler handler;
    service.RunTask(work, handler)->Cancel();
    ASSERT_TRUE(handler.WaitFor());
    if (work.runs.load() == 0) {
      ++never_ran;
      EXPECT_TRUE(Async::IsCancelled(handler.Result()));  // decorated by the pool when it was held
    } else {
      EXPECT_EQ(work.cancels.load(), 1);
      EXPECT_TRUE(handler.Result().IsEmpty());  // the run's own result
    }
    EXPECT_EQ(handler.Count(), 1);
  }
  RecordProperty("never_ran", never_ran);
}

// A cancel that races the end of a run: the cancelling threads may drop the pool's last hold on
// the task before its completion is delivered (ASan finds a freed task here when it is not kept).
TEST_F(ServiceTest, CancelsRacingTheEndOfARunDeliverOnce) {
  Async::Service& service = *Async::Service::Instance();
  for (int i = 0; i < 2000; ++i) {
    TestWork work(false);
    RecordingHandler handler;
    std::shared_ptr<Async::Job> job = service.RunTask(work, handler);
    std::thread other([&] { job->Cancel(); });
    job->Cancel();
    other.join();
    ASSERT_TRUE(handler.WaitFor());
    job.reset();
    EXPECT_EQ(handler.Count(), 1);
  }
}

TEST_F(ServiceTest, ScheduleAndRunWithTimeoutEndToEnd) {
  Async::Service& service = *Async::Service::Instance();
  RecordingHandler scheduled;
  service.GetExecutionService().Schedule(Async::MakeSuccessAction(), scheduled);
  ASSERT_TRUE(scheduled.WaitFor());
  EXPECT_TRUE(scheduled.Result().IsEmpty());

  AsyncTest::ScriptedAction never_ends;
  auto job = std::make_shared<AsyncTest::ScriptedJob>();
  never_ends.script = [job](Async::ActionHandler& h) {
    job->on_cancel = [&h] { h.OnCompletion(Async::GetCancelledError()); };
    return job;
  };
  RecordingHandler timed_out;
  service.GetTimeoutService().RunWithTimeout(never_ends, 10, Common::Error::Create(1, 0x00AB0005), timed_out);
  ASSERT_TRUE(timed_out.WaitFor());
  EXPECT_EQ(timed_out.Result().GetCode(), 0x00AB0005u);
  EXPECT_EQ(job->cancels.load(), 1);
}

TEST_F(ServiceTest, DeliverCompletionRunsOnAWorkerInTheGivenEnvironment) {
  Async::Service& service = *Async::Service::Instance();
  service.RegisterThreadEnvironment(std::make_unique<AsyncTest::IntAccessor>());
  AsyncTest::t_environment = 31;
  std::shared_ptr<Async::ThreadEnvironment> environment = service.CaptureThreadEnvironment();
  AsyncTest::t_environment = 0;
  int seen = -1;
  std::atomic<bool> done{false};
  class Probe : public Async::ActionHandler {
   public:
    Probe(int& seen, std::atomic<bool>& done) : seen_(seen), done_(done) {}
    void OnCompletion(Common::Error) override {
      seen_ = AsyncTest::t_environment;
      done_.store(true);
    }

   private:
    int& seen_;
    std::atomic<bool>& done_;
  } probe(seen, done);
  service.DeliverCompletion(probe, Common::Error(), environment);
  ASSERT_TRUE(WaitUntil(done));
  EXPECT_EQ(seen, 31);
}

TEST_F(ServiceTest, TeardownCancelsRunningTasksWaitsForTheirHandlersAndRefusesNewWork) {
  Async::Service& service = *Async::Service::Instance();
  TestWork work(true);
  RecordingHandler handler;
  service.RunTask(work, handler);
  ASSERT_TRUE(WaitUntil(work.running));
  Async::TimeoutService& timeouts = service.GetTimeoutService();
  RecordingHandler delay;
  timeouts.Delay(60000, delay);

  Async::Detail::DestroyService();
  EXPECT_EQ(work.cancels.load(), 1);
  EXPECT_EQ(handler.Count(), 1);  // before the teardown returned
  EXPECT_EQ(delay.Count(), 1);
  EXPECT_EQ(delay.Result().GetCode(), Async::kErrorServiceStopping);
  EXPECT_EQ(Async::Service::Instance(), nullptr);
}

}  // namespace

#include "async/job_pool.h"
#include "common/trace.h"

namespace {

class CaptureTrace : public Common::TraceLogic {
 public:
  CaptureTrace() { Common::AddTraceLogic(this); }
  ~CaptureTrace() override { Common::RemoveTraceLogic(this); }
  void TraceMessage(int32_t, int32_t, int32_t, const Common::WChar*) override {}
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {}
  void TraceError(int32_t level, const Common::Error& error) override {
    errors.push_back({level, error.GetCode(), error.GetCause().GetCode()});
  }
  struct Entry {
    int32_t level;
    uint32_t code, cause;
  };
  std::vector<Entry> errors;
};

TEST(JobPool, UnhandledFailuresAreTracedAsWarningsButNotCancellations) {
  CaptureTrace trace;
  Async::JobPool pool("Test pool.", 0x77, nullptr);
  Async::ImmediateResultAction fails{Common::Error::Create(1, 0x00AB0001)};
  Async::ImmediateResultAction cancelled{Async::GetCancelledError()};
  pool.Execute(fails, nullptr);
  pool.Execute(cancelled, nullptr);
  ASSERT_EQ(trace.errors.size(), 1u);
  EXPECT_EQ(trace.errors[0].level, Common::kTraceWarning);
  EXPECT_EQ(trace.errors[0].code, Async::kErrorUnhandled);
  EXPECT_EQ(trace.errors[0].cause, Async::kErrorJobFailed);  // decorated with the pool's description
  auto handler = std::make_shared<RecordingHandler>();
  pool.Execute(fails, handler);
  EXPECT_EQ(handler->Count(), 1);
  pool.Shutdown();
}

// Threads keep calling through a pointer they took (also one taken before the last teardown)
// while the service is torn down and made again: every request gets exactly one answer, from the
// live service or a refusal with 0xF9000A, and nothing reaches a destroyed service.
TEST_F(ServiceTest, CallsRacingTheTeardownGetOneAnswerEach) {
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, lost{0};
  auto caller = [&](int kind) {
    Async::Service* service = nullptr;
    while (!stop.load()) {
      if (Async::Service* now = Async::Service::Instance()) service = now;  // keeps a stale one too
      if (service == nullptr) {
        std::this_thread::yield();
        continue;
      }
      RecordingHandler handler;
      TestWork work(false);
      switch (kind) {
        case 0:
          service->RunTask(work, handler);
          break;
        case 1:
          service->GetTimeoutService().Delay(1, handler);
          break;
        case 2:
          service->GetExecutionService().Schedule(Async::MakeSuccessAction(), handler);
          break;
        default:
          service->GetMetronomeProvider().GetMetronome(1).WaitTick(handler);
          service->CaptureThreadEnvironment();
          break;
      }
      if (!handler.WaitFor()) {
        lost.fetch_add(1);
        return;
      }
      EXPECT_EQ(handler.Count(), 1);
      const Common::Error result = handler.Result();
      if (result.HasCode(Async::kErrorServiceStopping) || Async::IsCancelled(result)) refused.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(caller, i % 4);
  for (int round = 0; round < 30; ++round) {
    Async::Service::Instance();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    Async::Detail::DestroyService(true);
  }
  stop.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(lost.load(), 0);
  RecordProperty("refused", refused.load());
}

TEST_F(ServiceTest, AStalePointerReachesAStoppedService) {
  Async::Service* stale = Async::Service::Instance();
  Async::Detail::DestroyService();
  EXPECT_EQ(Async::Service::Instance(), nullptr);
  TestWork work(false);
  RecordingHandler task, delay, scheduled, tick;
  stale->RunTask(work, task);
  stale->GetTimeoutService().Delay(60000, delay);
  stale->GetExecutionService().Schedule(Async::MakeSuccessAction(), scheduled);
  stale->GetMetronomeProvider().GetMetronome(60).WaitTick(tick);
  for (RecordingHandler* handler : {&task, &delay, &scheduled}) {
    ASSERT_EQ(handler->Count(), 1);  // at once, on this thread
    EXPECT_TRUE(handler->Result().HasCode(Async::kErrorServiceStopping)) << Common::ToUtf8(Common::Error::ToText(handler->Result()));
  }
  ASSERT_EQ(tick.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(tick.Result()));
  EXPECT_EQ(work.runs.load(), 0);
}

}  // namespace
