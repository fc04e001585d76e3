#include "async/start_cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "async/errors.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "fake_service.h"

namespace {

using Async::ActionAdaptor;
using Async::JobControl;
using AsyncTest::RecordingHandler;

// Work running inside two nested starts sees a cancel of either start, made from another thread
// while it runs, and nothing once its own starts have returned; a cancel of a job that is not
// starting on this thread is not seen.
TEST(StartCancellation, SeenInsideTheCancelledStartOnly) {
  enum Target { kOuter, kInner, kElsewhere };
  for (Target target : {kOuter, kInner, kElsewhere}) {
    JobControl outer;
    JobControl inner;
    JobControl elsewhere;
    RecordingHandler outer_done;
    RecordingHandler inner_done;
    bool before = true;
    bool after = false;
    auto work = ActionAdaptor::Make([&](Async::ActionHandler& h) {
      before = Async::IsStartCancelled();
      JobControl& cancelled = target == kOuter ? outer : target == kInner ? inner : elsewhere;
      std::thread([&cancelled] { cancelled.Cancel(); }).join();
      after = Async::IsStartCancelled();
      return Async::CompleteWithSuccess(h);
    });
    auto nest = ActionAdaptor::Make([&](Async::ActionHandler& h) {
      inner.Start(*work, inner_done, nullptr);
      return Async::CompleteWithSuccess(h);
    });
    outer.Start(*nest, outer_done, nullptr);
    EXPECT_FALSE(before) << target;
    EXPECT_EQ(after, target != kElsewhere) << target;
    EXPECT_EQ(outer_done.Count(), 1) << target;
    EXPECT_FALSE(Async::IsStartCancelled()) << target;
  }
}

// A trail names the starts it saw. A later start of the thread whose scope lands at the same
// address, once those have ended, is another start: work kept by the trail does not take its cancel.
TEST(StartCancellation, ATrailDoesNotHoldALaterStartAtTheSameAddress) {
  const int32_t kCancelled = 1;
  std::atomic<int32_t> first_state{0};
  std::atomic<int32_t> later_state{kCancelled};
  std::optional<Async::Detail::StartScope> scope;  // one place for both starts
  scope.emplace(first_state, kCancelled);
  const Async::Detail::StartScopeTrail trail;
  {
    const Async::Detail::StartScopeBarrier kept(&trail);
    EXPECT_FALSE(Async::IsStartCancelled());
    first_state.store(kCancelled);
    EXPECT_TRUE(Async::IsStartCancelled());  // its own start's cancel
  }
  scope.reset();
  scope.emplace(later_state, kCancelled);
  EXPECT_TRUE(Async::IsStartCancelled());
  {
    const Async::Detail::StartScopeBarrier kept(&trail);
    EXPECT_FALSE(Async::IsStartCancelled());
  }
  scope.reset();
}

}  // namespace
