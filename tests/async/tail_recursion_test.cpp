#include "async/tail_recursion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "fake_service.h"

namespace {

bool WaitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 10000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

// Each pass runs the next scripted step, on whichever thread takes the pass.
class ScriptedController final : public Async::TailRecursionController,
                                 public std::enable_shared_from_this<ScriptedController> {
 public:
  std::vector<std::function<void()>> steps;
  std::atomic<size_t> next{0};

 protected:
  std::shared_ptr<void> GetKeepAlive() override { return shared_from_this(); }
  void Process() override {
    const size_t step = next.fetch_add(1);
    if (step < steps.size()) steps[step]();
  }
};

// The loop hands its pending request to a worker (pass 2), then takes the processing back for
// pass 3 while the worker's pass still runs. Pass 3 stays busy with pass 4 pending: the loop's
// watch, armed once, still hands pass 4 over (before, it had stopped listening at its first fork,
// and pass 3 waited for pass 4 for ever).
TEST(TailRecursion, ALoopThatTakesTheProcessingBackIsStillWatched) {
  AsyncTest::FakeService service;
  auto controller = std::make_shared<ScriptedController>();
  std::atomic<bool> first_busy{false}, second_requested{false}, third_busy{false}, fourth_ran{false};
  std::thread::id loop_thread, fourth_thread;
  controller->steps = {
      [&] {
        controller->Continue();
        first_busy = true;
        WaitUntil(second_requested);
      },
      [&] {
        controller->Continue();  // taken by the first thread when its pass ends
        second_requested = true;
        WaitUntil(fourth_ran);
      },
      [&] {
        controller->Continue();
        third_busy = true;
        WaitUntil(fourth_ran);
      },
      [&] {
        fourth_thread = std::this_thread::get_id();
        fourth_ran = true;
      },
  };
  std::thread runner([&] {
    loop_thread = std::this_thread::get_id();
    controller->Continue();
  });
  ASSERT_TRUE(WaitUntil(first_busy));
  service.ForkMetronome().Tick();
  service.ForkMetronome().Tick();
  EXPECT_EQ(service.TaskCount(), 1u);
  ASSERT_TRUE(WaitUntil(third_busy));
  for (int tick = 0; tick < 4; ++tick) service.ForkMetronome().Tick();
  EXPECT_TRUE(WaitUntil(fourth_ran));
  runner.join();
  service.JoinAll();
  EXPECT_EQ(service.TaskCount(), 2u);
  EXPECT_NE(fourth_thread, loop_thread);
  EXPECT_EQ(controller->next.load(), 4u);
  EXPECT_EQ(service.MetronomeRequests(), 2u);  // the first loop's watch and the worker's
}

// The fork metronome ticks while the watch's listener registers, three times in a row: the ticks
// come back inside the start, on the thread that arms the watch. Before, that thread waited for the
// watch's own lock, held by itself, for ever.
TEST(TailRecursion, TicksDuringTheWatchsStartAreTakenAfterIt) {
  AsyncTest::FakeService service;
  service.TickDuringNextWaits(3);
  auto controller = std::make_shared<ScriptedController>();
  std::atomic<bool> done{false};
  controller->steps = {[&] { controller->Continue(); }, [&] { done = true; }};
  std::thread runner([&] { controller->Continue(); });
  const bool ended = WaitUntil(done);
  if (!ended) runner.detach();  // stuck: the test fails rather than hangs
  ASSERT_TRUE(ended);
  runner.join();
  service.JoinAll();
  EXPECT_EQ(controller->next.load(), 2u);
  EXPECT_EQ(service.MetronomeRequests(), 1u);
}

}  // namespace
