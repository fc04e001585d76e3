#include "async/metronome.h"

#include <gtest/gtest.h>

#include <thread>

#include "async/errors.h"
#include "fake_service.h"

namespace {

using AsyncTest::RecordingHandler;

TEST(TwoPhaseWaitList, WaiterCompletesAtTheSecondTick) {
  Async::Detail::ManualMetronome metronome;
  RecordingHandler early;
  metronome.WaitTick(early);
  metronome.Tick();
  RecordingHandler late;  // registered right after a tick
  metronome.WaitTick(late);
  EXPECT_EQ(early.Count(), 0);
  metronome.Tick();
  EXPECT_EQ(early.Count(), 1);
  EXPECT_TRUE(early.Result().IsEmpty());
  EXPECT_EQ(late.Count(), 0);
  metronome.Tick();
  EXPECT_EQ(late.Count(), 1);
  metronome.Tick();
  EXPECT_EQ(early.Count(), 1);
}

TEST(TwoPhaseWaitList, CancelCompletesOnceWithTheCancellation) {
  Async::Detail::ManualMetronome metronome;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = metronome.WaitTick(handler);
  job->Cancel();
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_EQ(handler.Result().GetCode(), Async::kErrorCancelled);
  metronome.Tick();
  metronome.Tick();
  job->Cancel();
  EXPECT_EQ(handler.Count(), 1);
}

// Registers again from inside its tick.
class RewaitingHandler : public Async::ActionHandler {
 public:
  explicit RewaitingHandler(Async::Metronome& metronome) : metronome_(metronome) {}
  void OnCompletion(Common::Error result) override {
    if (++ticks == 1 && !result) metronome_.WaitTick(*this);
  }
  int ticks = 0;

 private:
  Async::Metronome& metronome_;
};

TEST(TwoPhaseWaitList, WaiterRegisteredInsideATickWaitsForTheTickAfterNext) {
  Async::Detail::ManualMetronome metronome;
  RewaitingHandler handler(metronome);
  metronome.WaitTick(handler);
  metronome.Tick();
  metronome.Tick();
  EXPECT_EQ(handler.ticks, 1);
  metronome.Tick();
  EXPECT_EQ(handler.ticks, 1);
  metronome.Tick();
  EXPECT_EQ(handler.ticks, 2);
}

TEST(TwoPhaseMetronome, TicksOnItsThreadAndCancelsWaitersWhenDestroyed) {
  RecordingHandler ticked;
  RecordingHandler pending;
  {
    Async::Detail::TwoPhaseMetronomeProvider provider;
    Async::Metronome& m = provider.GetMetronome(10);
    EXPECT_EQ(&provider.GetMetronome(10), &m);
    EXPECT_NE(&provider.GetMetronome(5000), &m);
    m.WaitTick(ticked);
    ASSERT_TRUE(ticked.WaitFor());
    EXPECT_TRUE(ticked.Result().IsEmpty());
    EXPECT_NE(ticked.Thread(), std::this_thread::get_id());
    provider.GetMetronome(5000).WaitTick(pending);
  }
  ASSERT_EQ(pending.Count(), 1);
  EXPECT_EQ(pending.Result().GetCode(), Async::kErrorCancelled);
  EXPECT_NE(pending.Thread(), std::this_thread::get_id());
}

TEST(TwoPhaseMetronome, AZeroPeriodIsOneMillisecond) {
  Async::Detail::TwoPhaseMetronomeProvider provider;
  auto& metronome = static_cast<Async::Detail::TwoPhaseMetronome&>(provider.GetMetronome(0));
  EXPECT_EQ(metronome.GetPeriod(), 1u);
  RecordingHandler handler;
  metronome.WaitTick(handler);
  ASSERT_TRUE(handler.WaitFor());
  EXPECT_TRUE(handler.Result().IsEmpty());
}

}  // namespace
