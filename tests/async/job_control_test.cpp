#include "async/job_control.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "async/errors.h"
#include "async/sync_callback.h"
#include "common/message_catalogue.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using Async::JobControl;
using AsyncTest::RecordingHandler;
using AsyncTest::ScriptedAction;
using AsyncTest::ScriptedJob;

const std::set<std::pair<int, int>> kLegalMoves = {
    {0, 1}, {0, 2}, {0, 3}, {0, 10}, {1, 8},  {1, 10}, {2, 5}, {2, 10}, {3, 4},
    {3, 5}, {3, 6}, {3, 10}, {4, 3}, {4, 10}, {5, 3},  {5, 10}, {6, 4}, {6, 7},
    {7, 3}, {7, 10}, {8, 4}, {8, 9}, {9, 3},  {9, 10}, {10, 0}, {10, 3}};

TEST(JobStateTable, AllowsExactlyTheLegalMoves) {
  for (int from = -1; from <= JobControl::kStateCount; ++from) {
    for (int to = -1; to <= JobControl::kStateCount; ++to) {
      EXPECT_EQ(JobControl::IsMoveAllowed(from, to), kLegalMoves.count({from, to}) == 1) << from << " -> " << to;
    }
  }
}

// Every state change of every job control, and a hook run when a chosen control starts delivering.
struct MoveLog {
  std::mutex mutex;
  std::set<std::pair<int, int>> seen;
  JobControl* hook_target = nullptr;
  std::function<void()> on_delivering;
};
MoveLog g_moves;

void ObserveMove(JobControl* control, int32_t from, int32_t to) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(g_moves.mutex);
    g_moves.seen.insert({from, to});
    if (control == g_moves.hook_target && to == JobControl::kDelivering) {
      hook.swap(g_moves.on_delivering);
      g_moves.hook_target = nullptr;
    }
  }
  if (hook) hook();
}

Common::Error Failure(uint32_t code = 0x00AB0001) { return Common::Error::Create(0x1234, code); }

class Owner : public Async::DescriptiveEntityBase {
 public:
  Async::EntityDescription Describe() override { return {0x1122334455667788ULL, u"Owner job text"}; }
};

// One interleaving: drives a fresh control and checks what its handler received.
struct Scenario {
  const char* name;
  void (*run)();
};

struct Rig {
  JobControl control;
  ScriptedAction action;
  RecordingHandler handler;
  std::shared_ptr<ScriptedJob> job = std::make_shared<ScriptedJob>();

  void Start(Async::DescriptiveEntity* owner = nullptr) { control.Start(action, handler, owner); }
  void CompleteFromThread(Common::Error result) {
    std::thread t([this, result] { control.OnCompletion(result); });
    t.join();
  }
};

const Scenario kScenarios[] = {
    {"AsyncCompletionIsDeliveredByTheCompletingThread",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler&) { return r.job; };
       r.Start();
       EXPECT_EQ(r.control.GetState(), JobControl::kRunning);
       std::thread::id completer;
       std::thread t([&] {
         completer = std::this_thread::get_id();
         r.control.OnCompletion(Failure());
       });
       t.join();
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Thread(), completer);
       EXPECT_EQ(r.handler.Result().GetCode(), 0x00AB0001u);
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"CompletionInsideExecuteIsDeliveredAfterExecuteReturns",
     [] {
       Rig r;
       bool delivered_inside = false;
       r.action.script = [&](Async::ActionHandler& h) {
         h.OnCompletion(Common::Error());
         delivered_inside = r.handler.Count() != 0;
         return nullptr;
       };
       r.Start();
       EXPECT_FALSE(delivered_inside);
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Thread(), std::this_thread::get_id());
       EXPECT_TRUE(r.handler.Result().IsEmpty());
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"CancelBeforeStartRefusesTheStart",
     [] {
       Rig r;
       r.control.Cancel();
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelPending);
       r.Start();
       EXPECT_EQ(r.action.executions.load(), 0);
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Result().GetCode(), Async::kErrorCancelled);
       EXPECT_EQ(r.handler.Result().GetLineTag(), 0x01CE6880AFC17CEBULL);
       EXPECT_EQ(r.handler.Result().GetText(), u"ASYNC: The operation has been canceled.");
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"ExecuteThrowsWhileIdle",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler&) -> std::shared_ptr<Async::Job> { throw Failure(0x00AB0004); };
       r.Start();
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Result().GetCause().GetCode(), 0x00AB0004u);
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"CompletionInsideExecuteThenThrowDeliversTheThrownError",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler& h) -> std::shared_ptr<Async::Job> {
         h.OnCompletion(Common::Error());
         throw Failure(0x00AB0002);
       };
       r.Start();
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Result().GetCode(), Async::kErrorOperationException);
       EXPECT_EQ(r.handler.Result().GetCause().GetCode(), 0x00AB0002u);
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"CancelRunningJobThatSucceedsLeavesTheCancelPending",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler&) { return r.job; };
       r.Start();
       r.control.Cancel();
       EXPECT_EQ(r.job->cancels.load(), 1);
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelForwarded);
       r.CompleteFromThread(Common::Error());
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_TRUE(r.handler.Result().IsEmpty());
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelPending);
       // The next start is refused.
       r.Start();
       EXPECT_EQ(r.action.executions.load(), 1);
       ASSERT_EQ(r.handler.Count(), 2);
       EXPECT_EQ(r.handler.Result().GetCode(), Async::kErrorCancelled);
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"CancelRunningJobThatHonoursItReturnsToIdle",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler&) { return r.job; };
       r.Start();
       r.control.Cancel();
       Common::Error wrapped = Failure();
       wrapped.SetCause(Async::GetCancelledError());
       r.CompleteFromThread(wrapped);
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Result().GetCode(), 0x00AB0001u);
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"CancelRunningWithEmptyHandleWaitsForTheCompletion",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler&) { return nullptr; };
       r.Start();
       r.control.Cancel();
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelForwarded);
       EXPECT_EQ(r.handler.Count(), 0);
       r.CompleteFromThread(Async::GetCancelledError());
       EXPECT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"CompletionDuringForwardedCancelIsDeliveredByTheCancellingThread",
     [] {
       Rig r;
       int seen_inside_cancel = -1;
       r.action.script = [&](Async::ActionHandler&) { return r.job; };
       r.job->on_cancel = [&] {
         r.control.OnCompletion(Async::GetCancelledError());
         seen_inside_cancel = r.handler.Count();
       };
       r.Start();
       std::thread::id canceller;
       std::thread t([&] {
         canceller = std::this_thread::get_id();
         r.control.Cancel();
       });
       t.join();
       EXPECT_EQ(seen_inside_cancel, 0);
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Thread(), canceller);
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"SuccessDuringForwardedCancelLeavesTheCancelPending",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler&) { return r.job; };
       r.job->on_cancel = [&] { r.control.OnCompletion(Common::Error()); };
       r.Start();
       r.control.Cancel();
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_TRUE(r.handler.Result().IsEmpty());
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelPending);
     }},
    {"CancelInsideExecuteWithEmptyHandle",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler&) {
         r.control.Cancel();
         return nullptr;
       };
       r.Start();
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelForwarded);
       r.CompleteFromThread(Async::GetCancelledError());
       EXPECT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"CancelInsideExecuteIsForwardedToTheReturnedJob",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler&) {
         r.control.Cancel();
         return r.job;
       };
       r.Start();
       EXPECT_EQ(r.job->cancels.load(), 1);
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelForwarded);
       r.CompleteFromThread(Common::Error());
       EXPECT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelPending);
     }},
    {"CompletionInsideCancelAfterStart",
     [] {
       for (bool honoured : {true, false}) {
         Rig r;
         r.action.script = [&](Async::ActionHandler&) {
           r.control.Cancel();
           return r.job;
         };
         r.job->on_cancel = [&] {
           r.control.OnCompletion(honoured ? Async::GetCancelledError() : Common::Error());
           EXPECT_EQ(r.handler.Count(), 0);
         };
         r.Start();
         ASSERT_EQ(r.handler.Count(), 1);
         EXPECT_EQ(r.handler.Result().IsEmpty(), !honoured);
         EXPECT_EQ(r.control.GetState(), honoured ? JobControl::kIdle : JobControl::kCancelPending);
       }
     }},
    {"CancelAfterCompletionInsideExecute",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler& h) {
         h.OnCompletion(Common::Error());
         r.control.Cancel();
         return nullptr;
       };
       r.Start();
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_TRUE(r.handler.Result().IsEmpty());
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelPending);
     }},
    {"CompletionAfterCancelInsideExecute",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler& h) {
         r.control.Cancel();
         h.OnCompletion(Failure());
         return nullptr;
       };
       r.Start();
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Result().GetCode(), 0x00AB0001u);
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelPending);
     }},
    {"ThrowAfterCompletionAndCancelDropsTheCancel",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler& h) -> std::shared_ptr<Async::Job> {
         h.OnCompletion(Common::Error());
         r.control.Cancel();
         throw std::runtime_error("late");
       };
       r.Start();
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Result().GetCode(), Async::kErrorOperationStdException);
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"ThrowAfterCancelDropsTheCancel",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler&) -> std::shared_ptr<Async::Job> {
         r.control.Cancel();
         throw 7;
       };
       r.Start();
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Result().GetCode(), Async::kErrorOperationUnknownException);
       EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
     }},
    {"CancelWhileDeliveringStaysPending",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler&) { return r.job; };
       r.Start();
       {
         std::lock_guard<std::mutex> lock(g_moves.mutex);
         g_moves.hook_target = &r.control;
         g_moves.on_delivering = [&] { r.control.Cancel(); };
       }
       r.CompleteFromThread(Common::Error());
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.control.GetState(), JobControl::kCancelPending);
     }},
    {"FailureHeldDuringStartIsDecoratedWithTheOwner",
     [] {
       Owner owner;
       Rig r;
       r.action.script = [&](Async::ActionHandler& h) {
         h.OnCompletion(Failure());
         return nullptr;
       };
       r.Start(&owner);
       ASSERT_EQ(r.handler.Count(), 1);
       const Common::Error e = r.handler.Result();
       EXPECT_EQ(e.GetCode(), Async::kErrorJobFailed);
       EXPECT_EQ(e.GetLineTag(), 0x1122334455667788ULL);
       EXPECT_EQ(e.GetText(), u"Owner job text");
       EXPECT_EQ(e.GetNumberField("TraceLevel"), 1u);
       EXPECT_EQ(e.GetCause().GetCode(), 0x00AB0001u);
     }},
    {"FailureInRunningIsDeliveredAsItCame",
     [] {
       Owner owner;
       Rig r;
       r.action.script = [&](Async::ActionHandler&) { return r.job; };
       r.Start(&owner);
       r.CompleteFromThread(Failure());
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Result().GetCode(), 0x00AB0001u);
     }},
    {"SecondCompletionOfOneStartIsDropped",
     [] {
       Rig r;
       r.action.script = [&](Async::ActionHandler& h) {
         h.OnCompletion(Failure(0x00AB0003));
         h.OnCompletion(Common::Error());
         return nullptr;
       };
       r.Start();
       ASSERT_EQ(r.handler.Count(), 1);
       EXPECT_EQ(r.handler.Result().GetCode(), 0x00AB0003u);
     }},
};

class JobControlScenario : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { JobControl::SetMoveObserver(ObserveMove); }
  void TearDown() override { JobControl::SetMoveObserver(nullptr); }
};

TEST_P(JobControlScenario, DeliversOnce) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Interleavings, JobControlScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(JobControlMoves, ScenariosTakeEveryLegalMoveAndNoOther) {
  JobControl::SetMoveObserver(ObserveMove);
  {
    std::lock_guard<std::mutex> lock(g_moves.mutex);
    g_moves.seen.clear();
  }
  for (const Scenario& s : kScenarios) s.run();
  JobControl::SetMoveObserver(nullptr);
  std::lock_guard<std::mutex> lock(g_moves.mutex);
  EXPECT_EQ(g_moves.seen, kLegalMoves);
}

TEST(JobControl, ExecuteThrowsEachKindOfException) {
  struct Case {
    std::function<void()> thrower;
    uint32_t code;
    Common::LineTag tag;
    const char16_t* text;
  };
  const Case cases[] = {
      {[] { throw Failure(0x00AB0005); }, Async::kErrorOperationException, 0x01CE6880AFC17C82ULL,
       u"ASYNC: Exception has occurred during operation 'Perform'."},
      {[] { throw std::runtime_error("boom"); }, Async::kErrorOperationStdException, 0x01CE6880AFC17C87ULL,
       u"ASYNC: STD exception 'boom' has occurred during operation 'Perform'."},
      {[] { throw 42; }, Async::kErrorOperationUnknownException, 0x01CE6880AFC17C8CULL,
       u"ASYNC: Unknown exception has occurred during operation 'Perform'."},
  };
  for (const Case& c : cases) {
    Rig r;
    r.action.script = [&](Async::ActionHandler&) -> std::shared_ptr<Async::Job> {
      c.thrower();
      return nullptr;
    };
    r.Start();
    ASSERT_EQ(r.handler.Count(), 1);
    const Common::Error e = r.handler.Result();
    EXPECT_EQ(e.GetCode(), c.code);
    EXPECT_EQ(e.GetLineTag(), c.tag);
    EXPECT_EQ(e.GetText(), c.text);
    EXPECT_EQ(e.GetNumberField("TraceLevel"), 1u);
    EXPECT_EQ(r.control.GetState(), JobControl::kIdle);
  }
}

// A handler that starts the next run from inside its completion, and throws on the last one.
class RestartingHandler : public Async::ActionHandler {
 public:
  RestartingHandler(JobControl& control, Async::Action& action) : control_(control), action_(action) {}
  void OnCompletion(Common::Error) override {
    if (++runs < 3) {
      control_.Start(action_, *this, nullptr);
      return;
    }
    throw std::runtime_error("handler fails");
  }
  int runs = 0;

 private:
  JobControl& control_;
  Async::Action& action_;
};

TEST(JobControl, HandlerMayRestartAndAThrowingHandlerLeavesTheControlUsable) {
  JobControl control;
  ScriptedAction action;
  action.script = [](Async::ActionHandler& h) { return Async::CompleteWithSuccess(h); };
  RestartingHandler handler(control, action);
  control.Start(action, handler, nullptr);
  EXPECT_EQ(handler.runs, 3);
  EXPECT_EQ(control.GetState(), JobControl::kIdle);
  RecordingHandler again;
  control.Start(action, again, nullptr);
  EXPECT_EQ(again.Count(), 1);
}

class CountingCallback : public Async::ScopedSynchronizationCallback {
 public:
  bool OnSynchronousWait(uint32_t value) override {
    ++count;
    last = value;
    return false;
  }
  int count = 0;
  uint32_t last = 99;
};

TEST(ExecuteSync, ReturnsTheResultOfAnotherThreadAfterNotifyingOnce) {
  ScriptedAction action;
  std::thread completer;
  action.script = [&](Async::ActionHandler& h) {
    completer = std::thread([&h] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      h.OnCompletion(Failure(0x00AB0009));
    });
    return nullptr;
  };
  CountingCallback callback;
  const Common::Error result = Async::ExecuteSync(action);
  completer.join();
  EXPECT_EQ(result.GetCode(), 0x00AB0009u);
  EXPECT_EQ(callback.count, 1);
  EXPECT_EQ(callback.last, 0u);
}

// Start, Cancel and the completion race on three threads; every start is delivered exactly once.
TEST(JobControlRace, RandomInterleavingsDeliverExactlyOnce) {
  constexpr int kIterations = 20000;
  struct Round {
    JobControl control;
    ScriptedAction action;
    RecordingHandler handler;
    std::shared_ptr<ScriptedJob> job = std::make_shared<ScriptedJob>();
    std::atomic<bool> executed{false};
  };
  std::atomic<Round*> current{nullptr};
  std::atomic<int> generation{0};
  std::atomic<int> done{0};
  std::atomic<bool> quit{false};
  std::atomic<bool> cancelled{false};
  std::atomic<uint32_t> seeds{1};

  auto spin = [](std::mt19937& rng) {
    for (int n = static_cast<int>(rng() % 200); n > 0; --n) std::atomic_signal_fence(std::memory_order_seq_cst);
  };
  auto participant = [&](bool completer) {
    std::mt19937 rng(seeds.fetch_add(1));
    int seen = 0;
    for (;;) {
      int g;
      while ((g = generation.load()) == seen) {
        if (quit.load()) return;
        std::this_thread::yield();
      }
      seen = g;
      Round* r = current.load();
      spin(rng);
      if (completer) {
        // Complete once Execute ran; a refused start never runs it.
        while (!r->executed.load() && r->handler.Count() == 0) std::this_thread::yield();
        if (r->executed.load()) {
          const int kind = static_cast<int>(rng() % 3);
          r->control.OnCompletion(kind == 0 ? Common::Error() : kind == 1 ? Async::GetCancelledError() : Failure());
        }
      } else {
        r->control.Cancel();
        cancelled.store(true);
      }
      done.fetch_add(1);
    }
  };
  std::thread completer(participant, true);
  std::thread canceller(participant, false);

  std::mt19937 rng(12345);
  int refused = 0;
  for (int i = 0; i < kIterations; ++i) {
    auto round = std::make_unique<Round>();
    const bool return_job = rng() % 2 == 0;
    round->action.script = [r = round.get(), return_job, &rng, &spin](Async::ActionHandler&) {
      r->executed.store(true);
      spin(rng);
      return return_job ? std::static_pointer_cast<Async::Job>(r->job) : nullptr;
    };
    current.store(round.get());
    done.store(0);
    cancelled.store(false);
    generation.fetch_add(1);
    if (rng() % 8 == 0) {
      while (!cancelled.load()) std::this_thread::yield();  // make sure some starts are refused
    }
    spin(rng);
    round->control.Start(round->action, round->handler, nullptr);
    while (done.load() < 2) std::this_thread::yield();
    ASSERT_EQ(round->handler.Count(), 1) << "iteration " << i;
    if (!round->executed.load()) ++refused;
  }
  quit.store(true);
  completer.join();
  canceller.join();
  EXPECT_GT(refused, 0);
}

}  // namespace
