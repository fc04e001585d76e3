#include "async/job_composition.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;
using Log = std::vector<std::string>;

bool WaitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 10000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

Common::Error Failure(uint32_t code = 0x00AB0001) { return Common::Error::Create(0x1234, code); }

// A composed job whose steps run scripts: A sees failures, B and C only success, F is the failure step.
class ScriptJob : public Async::JobComposition<ScriptJob> {
 public:
  using Script = std::function<Common::Error(ScriptJob&, const Common::Error&)>;
  Script on_a, on_b, on_c, on_fail;
  Log log;

  using JobComposition::Prepare;
  using JobComposition::StartAction;
  using JobComposition::ContinueWith;
  using JobComposition::StartWithStep;
  using JobComposition::Succeed;

  Common::Error A(const Common::Error& e) { return Run("A", on_a, e); }
  Common::Error B() { return Run("B", on_b, Common::Error()); }
  void C() { Run("C", on_c, Common::Error()); }
  Common::Error F(const Common::Error& e) { return Run("F", on_fail, e); }

 private:
  Common::Error Run(const char* name, const Script& script, const Common::Error& e) {
    log.push_back(name);
    return script ? script(*this, e) : e;
  }
};

Async::ImmediateResultAction g_success{Common::Error()};
Async::ImmediateResultAction g_failure{Failure()};

TEST(StepControl, FailureSkipsSuccessOnlyStepsToTheFailureStepOrTheCaller) {
  for (bool with_failure_step : {false, true}) {
    auto job = std::make_shared<ScriptJob>();
    RecordingHandler handler;
    job->on_fail = [](ScriptJob&, const Common::Error&) { return Failure(0x00AB0002); };
    if (with_failure_step) {
      job->Prepare(handler, &ScriptJob::F);
    } else {
      job->Prepare(handler);
    }
    job->StartAction(g_failure, &ScriptJob::B);
    ASSERT_EQ(handler.Count(), 1);
    if (with_failure_step) {
      EXPECT_EQ(job->log, (Log{"F"}));
      EXPECT_EQ(handler.Result().GetCode(), 0x00AB0002u);
    } else {
      EXPECT_TRUE(job->log.empty());
      EXPECT_TRUE(handler.Result().HasCode(0x00AB0001));
    }
  }
}

TEST(StepControl, StepOfKindASeesTheFailure) {
  auto job = std::make_shared<ScriptJob>();
  RecordingHandler handler;
  job->Prepare(handler, &ScriptJob::F);
  job->on_a = [](ScriptJob&, const Common::Error& e) {
    EXPECT_TRUE(e.HasCode(0x00AB0001));
    return Common::Error();
  };
  job->StartAction(g_failure, &ScriptJob::A);
  EXPECT_EQ(job->log, (Log{"A"}));
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
}

TEST(StepControl, WhatAStepReturnsEndsTheJobOnlyWhenItStartedNothing) {
  struct Case {
    const char* name;
    ScriptJob::Script b;
    uint32_t code;
    Log log;
  };
  const Case cases[] = {
      {"end of steps", [](ScriptJob&, const Common::Error&) { return Async::GetEndOfStepsError(); }, 0, {"B"}},
      {"failure", [](ScriptJob&, const Common::Error&) { return Failure(0x00AB0003); }, 0x00AB0003, {"B"}},
      {"started then failed",
       [](ScriptJob& j, const Common::Error&) {
         j.StartAction(g_success, &ScriptJob::C);
         return Failure(0x00AB0004);  // dropped: the action goes on
       },
       0,
       {"B", "C"}},
      {"succeeded", [](ScriptJob& j, const Common::Error&) {
         j.Succeed();
         return Failure(0x00AB0005);  // dropped: the job has ended
       },
       0, {"B"}},
      {"continued without an action",
       [](ScriptJob& j, const Common::Error&) {
         j.on_c = [](ScriptJob&, const Common::Error&) { return Failure(0x00AB0007); };
         j.ContinueWith(&ScriptJob::C);
         return Failure(0x00AB0006);  // dropped: the next step ends the job, once
       },
       0, {"B", "C"}},
  };
  for (const Case& c : cases) {
    auto job = std::make_shared<ScriptJob>();
    RecordingHandler handler;
    job->on_b = c.b;
    job->Prepare(handler);
    job->StartAction(g_success, &ScriptJob::B);
    ASSERT_EQ(handler.Count(), 1) << c.name;  // ended exactly once
    EXPECT_EQ(handler.Result().GetCode(), c.code) << c.name;
    EXPECT_EQ(job->log, c.log) << c.name;
  }
}

TEST(StepControl, ThrowingStepEndsTheJobWithTheStepError) {
  auto job = std::make_shared<ScriptJob>();
  RecordingHandler handler;
  job->on_b = [](ScriptJob&, const Common::Error&) -> Common::Error { throw Failure(0x00AB0006); };
  job->StartWithStep(handler, &ScriptJob::B);
  ASSERT_EQ(handler.Count(), 1);
  const Common::Error e = handler.Result();
  EXPECT_EQ(e.GetCode(), Async::kErrorOperationException);
  EXPECT_EQ(e.GetLineTag(), 0x2E3870E85977C843ULL);
  EXPECT_EQ(e.GetText(), u"ASYNC: Exception has occurred during operation 'Step'.");
  EXPECT_EQ(e.GetCause().GetCode(), 0x00AB0006u);
}

TEST(StepControl, CancelIgnoredByTheActionRefusesTheNextStart) {
  auto job = std::make_shared<ScriptJob>();
  RecordingHandler handler;
  AsyncTest::ScriptedAction slow;
  Async::ActionHandler* pending = nullptr;
  auto slow_job = std::make_shared<AsyncTest::ScriptedJob>();  // its Cancel does nothing
  slow.script = [&](Async::ActionHandler& h) {
    pending = &h;
    return slow_job;
  };
  job->on_b = [](ScriptJob& j, const Common::Error&) { return j.StartAction(g_success, &ScriptJob::A); };
  job->on_a = [](ScriptJob&, const Common::Error& e) { return e; };
  job->Prepare(handler);
  job->StartAction(slow, &ScriptJob::B);
  job->Cancel();
  EXPECT_EQ(slow_job->cancels.load(), 1);
  pending->OnCompletion(Common::Error());  // completes normally nevertheless
  EXPECT_EQ(job->log, (Log{"B", "A"}));
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(handler.Result()));
}

// A chain of synchronous steps.
class ChainJob : public Async::JobComposition<ChainJob> {
 public:
  explicit ChainJob(int steps) : steps_(steps) {}
  void Start(Async::ActionHandler& handler) {
    Prepare(handler);
    StartAction(g_success, &ChainJob::Next);
  }
  Common::Error Next() {
    if (++done == steps_) return Async::GetEndOfStepsError();
    return StartAction(g_success, &ChainJob::Next);
  }
  int done = 0;

 private:
  const int steps_;
};

TEST(StepControl, LongSynchronousChainRunsOnASmallStack) {
  AsyncTest::FakeService service;  // the chain arms the fork metronome once
  auto job = std::make_shared<ChainJob>(10000);
  RecordingHandler handler;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  struct Args {
    ChainJob* job;
    RecordingHandler* handler;
  } args{job.get(), &handler};
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* a = static_cast<Args*>(p);
                  a->job->Start(*a->handler);
                  return nullptr;
                },
                &args),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
  EXPECT_EQ(job->done, 10000);
  EXPECT_EQ(service.TaskCount(), 0u);
  EXPECT_EQ(service.MetronomeRequests(), 1u);
}

// Step B leaves a continuation pending on its own thread (C), then blocks or stays busy until C
// has run; C must move to another thread.
struct PendingContinuation {
  std::atomic<bool> c_ran{false};
  std::atomic<bool> busy{false};
  std::thread::id b_thread, c_thread;
  std::shared_ptr<ScriptJob> job = std::make_shared<ScriptJob>();
  RecordingHandler handler;

  explicit PendingContinuation(std::function<void()> then_in_b) {
    job->on_b = [this, then_in_b](ScriptJob& j, const Common::Error&) {
      b_thread = std::this_thread::get_id();
      j.StartAction(g_success, &ScriptJob::C);  // completes at once: C is requested on this thread
      then_in_b();
      return Common::Error();
    };
    job->on_c = [this](ScriptJob&, const Common::Error&) {
      c_thread = std::this_thread::get_id();
      c_ran.store(true);
      return Common::Error();
    };
  }
};

TEST(StepControl, BlockingStepHandsThePendingContinuationToAWorker) {
  AsyncTest::FakeService service;
  std::atomic<bool>* c_ran = nullptr;
  AsyncTest::ScriptedAction wait_for_c;
  std::thread completer;
  wait_for_c.script = [&](Async::ActionHandler& h) {
    completer = std::thread([&h, c_ran] {
      WaitUntil(*c_ran);
      h.OnCompletion(c_ran->load() ? Common::Error() : Failure(0x00AB0007));
    });
    return nullptr;
  };
  Common::Error waited = Failure();
  PendingContinuation run([&] { waited = Async::ExecuteSync(wait_for_c); });
  c_ran = &run.c_ran;
  run.job->StartWithStep(run.handler, &ScriptJob::B);
  completer.join();
  ASSERT_TRUE(run.handler.WaitFor());
  service.JoinAll();
  EXPECT_TRUE(waited.IsEmpty());
  EXPECT_NE(run.c_thread, run.b_thread);
  EXPECT_EQ(run.job->log, (Log{"B", "C"}));
  EXPECT_TRUE(run.handler.Result().IsEmpty());
}

TEST(StepControl, BusyStepHandsThePendingContinuationOverAtTheSecondTick) {
  AsyncTest::FakeService service;
  PendingContinuation* self = nullptr;
  PendingContinuation run([&] {
    self->busy.store(true);
    WaitUntil(self->c_ran);
  });
  self = &run;
  std::thread runner([&] { run.job->StartWithStep(run.handler, &ScriptJob::B); });
  ASSERT_TRUE(WaitUntil(run.busy));
  EXPECT_EQ(service.LastMetronomePeriod(), 60u);
  service.ForkMetronome().Tick();
  EXPECT_EQ(service.TaskCount(), 0u);  // one period is not enough
  service.ForkMetronome().Tick();
  EXPECT_EQ(service.TaskCount(), 1u);
  runner.join();
  ASSERT_TRUE(run.handler.WaitFor());
  service.JoinAll();
  EXPECT_TRUE(run.c_ran.load());
  EXPECT_NE(run.c_thread, run.b_thread);
  EXPECT_TRUE(run.handler.Result().IsEmpty());
}

// The chain's first pass (A) requests B and arms the metronome; B's pass, later, stays busy with C
// pending. The watch armed by A looks again when it finds another pass running, and hands C over at
// the following tick pair: the metronome was asked for once.
TEST(StepControl, ALaterBusyPassHandsThePendingContinuationOver) {
  AsyncTest::FakeService service;
  PendingContinuation* self = nullptr;
  PendingContinuation run([&] {
    self->busy.store(true);
    WaitUntil(self->c_ran);
  });
  self = &run;
  run.job->on_a = [](ScriptJob& j, const Common::Error&) { return j.StartAction(g_success, &ScriptJob::B); };
  std::thread runner([&] { run.job->StartWithStep(run.handler, &ScriptJob::A); });
  ASSERT_TRUE(WaitUntil(run.busy));
  service.ForkMetronome().Tick();
  service.ForkMetronome().Tick();
  service.ForkMetronome().Tick();
  service.ForkMetronome().Tick();
  EXPECT_EQ(service.TaskCount(), 1u);
  runner.join();
  ASSERT_TRUE(run.handler.WaitFor());
  service.JoinAll();
  EXPECT_TRUE(run.c_ran.load());
  EXPECT_NE(run.c_thread, run.b_thread);
  EXPECT_EQ(run.job->log, (Log{"A", "B", "C"}));
  EXPECT_EQ(service.MetronomeRequests(), 1u);
}

}  // namespace
