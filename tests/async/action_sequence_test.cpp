#include "async/action_sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/branching_action.h"
#include "async/errors.h"
#include "async/event.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

Common::Error Failure(uint32_t code = 0x00AB0001) { return Common::Error::Create(0x1234, code); }

// A failure caused by `marker`, so that only a search of the chain finds it.
Common::Error FailureCausedBy(uint32_t marker) {
  Common::Error error = Failure(0x00AB0002);
  error.SetCause(Common::Error::Create(0x1234, marker));
  return error;
}

// Appends to `log` and completes at once with whatever `result` gives.
std::shared_ptr<Async::Action> Step(std::string& log, char name, std::function<Common::Error()> result = nullptr) {
  auto action = std::make_shared<AsyncTest::ScriptedAction>();
  action->script = [&log, name, result](Async::ActionHandler& handler) {
    log += name;
    return Async::CompleteWithResult(result ? result() : Common::Error(), handler);
  };
  return action;
}

TEST(ActionSequence, EmptySequenceSucceedsAtOnceWithoutAJob) {
  Async::ActionSequence sequence;
  sequence.Append(std::shared_ptr<Async::Action>());  // ignored
  RecordingHandler handler;
  EXPECT_EQ(sequence.Execute(handler), nullptr);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
}

TEST(ActionSequence, HowAStepFailureEndsTheRun) {
  struct Case {
    const char* name;
    bool cyclic;
    Common::Error failure;
    uint32_t reported;  // 0: success
  };
  const Case cases[] = {
      {"plain failure", false, Failure(), 0x00AB0001},
      {"end of sequence in a plain run", false, FailureCausedBy(Async::kErrorEndOfSequence), 0},
      {"end of sequence in a cycle", true, FailureCausedBy(Async::kErrorEndOfSequence), 0},
      {"end of cycle in a cycle", true, FailureCausedBy(Async::kErrorEndOfCycle), 0},
      {"end of cycle in a plain run", false, FailureCausedBy(Async::kErrorEndOfCycle), 0x00AB0002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    Async::ActionSequence sequence;
    sequence.Append(Step(log, 'a'));
    sequence.Append(Step(log, 'b', [&c] { return c.failure; }));
    sequence.Append(Step(log, 'c'));
    RecordingHandler handler;
    c.cyclic ? sequence.ExecuteCyclic(handler) : sequence.Execute(handler);
    ASSERT_EQ(handler.Count(), 1);
    EXPECT_EQ(log, "ab");  // the third step never runs
    if (c.reported == 0) {
      EXPECT_TRUE(handler.Result().IsEmpty());
    } else {
      EXPECT_TRUE(handler.Result().HasCode(c.reported));  // decorated: it completed during the start
    }
  }
}

TEST(ActionSequence, CycleStartsOverUntilAStepFails) {
  std::string log;
  int runs = 0;
  Async::ActionSequence sequence;
  sequence.Append(Step(log, 'a'));
  sequence.Append(Step(log, 'b', [&runs] { return ++runs == 3 ? FailureCausedBy(Async::kErrorEndOfCycle) : Common::Error(); }));
  RecordingHandler handler;
  sequence.ExecuteCyclic(handler);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
  EXPECT_EQ(log, "ababab");
}

TEST(ActionSequence, StepAppendedDuringTheLastStepRunsToo) {
  std::string log;
  Async::ActionSequence sequence;
  sequence.Append(Step(log, 'a'));
  auto last = std::make_shared<AsyncTest::ScriptedAction>();
  Async::ActionHandler* pending = nullptr;
  last->script = [&](Async::ActionHandler& handler) {
    log += 'b';
    pending = &handler;
    return std::make_shared<AsyncTest::ScriptedJob>();
  };
  sequence.Append(last);
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = sequence.Execute(handler);
  ASSERT_NE(pending, nullptr);
  sequence.Append(Step(log, 'c'));
  pending->OnCompletion(Common::Error());
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_EQ(log, "abc");
}

TEST(ActionSequence, LongSynchronousRunDoesNotDeepenTheStack) {
  // 100,000 synchronous steps would overflow a recursive walk (and ASan's larger frames).
  int count = 0;
  auto step = std::make_shared<AsyncTest::ScriptedAction>();
  step->script = [&count](Async::ActionHandler& handler) {
    ++count;
    return Async::CompleteWithSuccess(handler);
  };
  Async::ActionSequence sequence;
  for (int i = 0; i < 100000; ++i) sequence.Append(step);
  RecordingHandler handler;
  sequence.Execute(handler);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_EQ(count, 100000);
}

TEST(ActionSequence, CancelStopsTheCycleAndTheJobOutlivesADroppedHandle) {
  AsyncTest::FakeService service;  // the tail-recursion loop may arm the fork metronome
  std::string log;
  auto slow = std::make_shared<AsyncTest::ScriptedAction>();
  Async::ActionHandler* pending = nullptr;
  auto job = std::make_shared<AsyncTest::ScriptedJob>();
  slow->script = [&](Async::ActionHandler& handler) {
    log += 's';
    pending = &handler;
    return job;
  };
  Async::ActionSequence sequence;
  sequence.Append(Step(log, 'a'));
  sequence.Append(slow);
  RecordingHandler handler;
  sequence.ExecuteCyclic(handler)->Cancel();  // the handle is dropped at once
  EXPECT_EQ(job->cancels.load(), 1);
  pending->OnCompletion(Common::Error());  // the step ignored the cancel; the next start is refused
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(handler.Result()));
  EXPECT_EQ(log, "as");
}

TEST(Event, FailureCompletesCurrentWaitersAndLeavesTheEventUnset) {
  RecordingHandler first, second, third, fourth;
  Async::Event event;
  ASSERT_NE(event.Wait(first), nullptr);
  event.Set(Failure());
  EXPECT_EQ(first.Count(), 1);
  EXPECT_EQ(first.Result().GetCode(), 0x00AB0001u);
  EXPECT_FALSE(event.IsSet());

  ASSERT_NE(event.Wait(second), nullptr);
  EXPECT_EQ(second.Count(), 0);
  event.Signal();
  EXPECT_EQ(second.Count(), 1);
  EXPECT_TRUE(second.Result().IsEmpty());

  EXPECT_EQ(event.Wait(third), nullptr);  // set: completed inside Wait
  EXPECT_EQ(third.Count(), 1);
  event.Reset();
  EXPECT_NE(event.Wait(fourth), nullptr);
  EXPECT_EQ(fourth.Count(), 0);
}

TEST(Event, WaiterCompletesOnceByCancelOrDestruction) {
  RecordingHandler cancelled, orphaned;
  std::shared_ptr<Async::Job> cancelled_job, orphaned_job;
  {
    Async::Event event;
    cancelled_job = event.Wait(cancelled);
    orphaned_job = event.Wait(orphaned);
    cancelled_job->Cancel();
    EXPECT_EQ(cancelled.Count(), 1);
    EXPECT_TRUE(Async::IsCancelled(cancelled.Result()));
    event.Set(Failure());  // reaches only the waiter still there
  }
  EXPECT_EQ(cancelled.Count(), 1);
  EXPECT_EQ(orphaned.Count(), 1);
  EXPECT_EQ(orphaned.Result().GetCode(), 0x00AB0001u);

  RecordingHandler late;
  {
    Async::Event event;
    orphaned_job = event.Wait(late);
  }
  EXPECT_EQ(late.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(late.Result()));
  orphaned_job->Cancel();  // after its event has gone: nothing more
  EXPECT_EQ(late.Count(), 1);
}

TEST(BranchingAction, RunsTheChosenActionWithTheCallersHandler) {
  std::string log;
  bool condition = false;
  auto on_false = std::make_shared<AsyncTest::ScriptedAction>();
  auto job = std::make_shared<AsyncTest::ScriptedJob>();
  Async::ActionHandler* seen = nullptr;
  on_false->script = [&](Async::ActionHandler& handler) {
    seen = &handler;
    return job;
  };
  Async::BranchingAction branch([&condition] { return condition; }, Step(log, 't'), on_false);
  RecordingHandler handler;
  EXPECT_EQ(branch.Execute(handler), job);
  EXPECT_EQ(seen, &handler);
  condition = true;
  EXPECT_EQ(branch.Execute(handler), nullptr);
  EXPECT_EQ(log, "t");

  Async::BranchingAction empty(nullptr, on_false, on_false);
  EXPECT_THROW(empty.Execute(handler), std::bad_function_call);
}

}  // namespace
