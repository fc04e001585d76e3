// The framework's own calls into completion handlers (metronome ticks, delay expiries and
// cancels, event waiters): a handler that throws is traced, and neither the calling thread nor the
// other waiters pay for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/event.h"
#include "async/metronome.h"
#include "async/timeout_service.h"
#include "fake_service.h"
#include "support/trace_capture.h"

namespace {

using AsyncTest::RecordingHandler;

class ThrowingHandler : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error) override {
    calls.fetch_add(1);
    throw std::runtime_error("handler failed");
  }
  std::atomic<int> calls{0};
};

TEST(GuardedHandlers, ATickReachesTheWaitersAfterAThrowingOne) {
  velrun_test::TraceCapture trace;
  Async::Detail::ManualMetronome metronome;
  ThrowingHandler throws;
  RecordingHandler after;
  metronome.WaitTick(throws);
  metronome.WaitTick(after);
  metronome.Tick();
  EXPECT_NO_THROW(metronome.Tick());
  EXPECT_EQ(throws.calls.load(), 1);
  EXPECT_EQ(after.Count(), 1);
  const auto traced = trace.Errors();
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].second.GetCode(), Async::kErrorCompletionStdException);

  // On the metronome's own thread a throw would end the process.
  Async::Detail::TwoPhaseMetronome ticking(1);
  ThrowingHandler on_thread;
  RecordingHandler then;
  ticking.WaitTick(on_thread);
  ticking.WaitTick(then);
  ASSERT_TRUE(then.WaitFor());
  EXPECT_EQ(on_thread.calls.load(), 1);
}

TEST(GuardedHandlers, AThrowingDelayHandlerLeavesTheServiceWhole) {
  AsyncTest::FakeService environments;
  Async::Detail::TimeoutService service(environments);
  ThrowingHandler expires, cancelled;
  service.Delay(1, expires);
  std::shared_ptr<Async::Job> job = service.Delay(60000, cancelled);
  EXPECT_NO_THROW(job->Cancel());
  for (int i = 0; i < 10000 && expires.calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(expires.calls.load(), 1);
  EXPECT_EQ(cancelled.calls.load(), 1);
  RecordingHandler pending;
  service.Delay(60000, pending);
  service.Shutdown();  // returns: the failed ones are no longer listed
  EXPECT_EQ(pending.Result().GetCode(), Async::kErrorServiceStopping);
}

TEST(GuardedHandlers, SettingAnEventCompletesEveryWaiterPastAThrowingOne) {
  Async::Event event;
  RecordingHandler before, after;
  ThrowingHandler throws;
  event.Wait(before);
  event.Wait(throws);
  event.Wait(after);
  EXPECT_NO_THROW(event.Signal());
  EXPECT_EQ(before.Count(), 1);
  EXPECT_EQ(throws.calls.load(), 1);
  EXPECT_EQ(after.Count(), 1);
}

// Many waiters, some cancelled in between: each completes once (Set takes the list whole, a
// cancel unlinks its own waiter).
TEST(GuardedHandlers, ManyEventWaitersCompleteOnceEach) {
  Async::Event event;
  std::vector<RecordingHandler> handlers(40000);
  std::vector<std::shared_ptr<Async::Job>> jobs;
  for (auto& handler : handlers) jobs.push_back(event.Wait(handler));
  for (size_t i = 0; i < jobs.size(); i += 3) jobs[i]->Cancel();
  event.Signal();
  for (size_t i = 0; i < handlers.size(); ++i) {
    ASSERT_EQ(handlers[i].Count(), 1) << i;
    EXPECT_EQ(handlers[i].Result().GetCode(), i % 3 == 0 ? Async::kErrorCancelled : 0u) << i;
  }
}

}  // namespace
