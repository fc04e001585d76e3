// The message poster: a flush that drops what waits (a cancelled request far behind its queue)
// does not free the dropped messages on the flushing thread.
#include "pybind/services/message_poster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "async/job_control.h"
#include "pybind/services/messenger_registry.h"
#include "pybind/services/post_stall.h"
#include "python_env.h"

namespace PyBind {
namespace {

using namespace std::chrono_literals;

// Counts the messages freed, and those freed on the watched thread.
struct Frees {
  std::atomic<int> total{0};
  std::atomic<int> on_watched{0};
  std::thread::id watched = std::this_thread::get_id();
};

class CountedMessage final : public MessageBase {
 public:
  explicit CountedMessage(Frees& frees) : MessageBase(kMessageActivityProgress), frees_(frees) {}
  ~CountedMessage() override {
    if (std::this_thread::get_id() == frees_.watched) ++frees_.on_watched;
    ++frees_.total;
  }
  boost::python::object Render() const override { return boost::python::object(); }

 private:
  Frees& frees_;
};

// A full queue: the first delivery waits until the test opens it.
class StalledRegistry final : public MessengerRegistry {
 public:
  uint64_t Register(std::weak_ptr<MessagingClient>, bool) override { return 1; }
  void Unregister(uint64_t) override {}
  bool Deliver(uint64_t, const MessagePtr&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    in_hand_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return true;
  }
  void BroadcastInterrupt() override {}

  bool WaitUntilInHand() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return in_hand_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool in_hand_ = false;
  bool open_ = false;
};

class Flushed final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error) override { done.store(true); }
  std::atomic<bool> done{false};
};

TEST(MessagePoster, ADroppingFlushLeavesTheFreeingToThePosterThread) {
  test::EnsureInterpreter();
  constexpr int kWaiting = 5000;
  Frees frees;
  auto registry = std::make_shared<StalledRegistry>();
  Flushed flushed;
  std::unique_ptr<Async::Action> flush;
  {
    MessagePoster poster(registry, 1);
    poster.Post(std::make_shared<CountedMessage>(frees));
    ASSERT_TRUE(registry->WaitUntilInHand());
    for (int i = 0; i < kWaiting; ++i) poster.Post(std::make_shared<CountedMessage>(frees));

    flush = poster.MakeFlushAction(true);
    Async::JobControl control;
    control.Start(*flush, flushed, nullptr);
    EXPECT_EQ(frees.on_watched.load(), 0);
    EXPECT_FALSE(flushed.done.load());  // the message in hand is not in yet

    registry->Open();
    for (int i = 0; i < 1000 && !(flushed.done.load() && frees.total.load() == kWaiting + 1); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(flushed.done.load());
  }
  EXPECT_EQ(frees.total.load(), kWaiting + 1);
  EXPECT_EQ(frees.on_watched.load(), 0);
}

// A full queue that a poster may give up on: the delivery in hand waits until the poster gives up.
// (StalledRegistry above waits without marking the poster stalled: its backlog never overflows.)
class FullRegistry final : public MessengerRegistry {
 public:
  uint64_t Register(std::weak_ptr<MessagingClient>, bool) override { return 1; }
  void Unregister(uint64_t) override {}
  bool Deliver(uint64_t, const MessagePtr&) override { return true; }
  bool DeliverUnlessGivenUp(uint64_t, const MessagePtr&, Common::Event& give_up) override {
    const StallScope stalled;  // as a full bounded queue does
    ++in_hand;
    give_up.Wait();
    ++given_up;
    return true;
  }
  void BroadcastInterrupt() override {}

  std::atomic<int> in_hand{0};
  std::atomic<int> given_up{0};
};

template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Past its backlog the poster stops: what waits is dropped, the message in hand gives up, later
// posts are ignored, and the overflow handler runs once, on the poster's thread.
TEST(MessagePoster, PastItsBacklogThePosterStopsAndCallsItsHandlerOnce) {
  test::EnsureInterpreter();
  constexpr uint32_t kBacklog = 5;
  Frees frees;
  auto registry = std::make_shared<FullRegistry>();
  std::atomic<int> overflows{0};
  std::atomic<bool> on_caller{false};
  {
    MessagePoster poster(registry, 1, kBacklog);
    poster.SetOverflowHandler([&] {
      ++overflows;
      if (std::this_thread::get_id() == frees.watched) on_caller = true;
    });
    poster.Post(std::make_shared<CountedMessage>(frees));
    ASSERT_TRUE(Eventually([&] { return registry->in_hand.load() == 1; }));
    for (uint32_t i = 0; i < kBacklog; ++i) poster.Post(std::make_shared<CountedMessage>(frees));
    EXPECT_FALSE(poster.Overflowed());
    for (int i = 0; i < 3; ++i) poster.Post(std::make_shared<CountedMessage>(frees));
    EXPECT_TRUE(poster.Overflowed());
    EXPECT_TRUE(Eventually([&] { return overflows.load() == 1 && registry->given_up.load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return frees.total.load() == static_cast<int>(kBacklog) + 4; }));
    EXPECT_EQ(registry->in_hand.load(), 1);  // nothing was handed over after the overflow

    Flushed flushed;
    std::unique_ptr<Async::Action> flush = poster.MakeFlushAction(false);
    Async::JobControl control;
    control.Start(*flush, flushed, nullptr);
    EXPECT_TRUE(Eventually([&] { return flushed.done.load(); }));
  }
  EXPECT_EQ(overflows.load(), 1);
  EXPECT_FALSE(on_caller.load());
}

// At the end of the request (its database closed under it) the poster waits for no room: the
// messages the full queue cannot take go, and its thread is free.
TEST(MessagePoster, AFlushAtTheEndWaitsForNoRoom) {
  test::EnsureInterpreter();
  Frees frees;
  auto registry = std::make_shared<FullRegistry>();
  Flushed flushed;
  std::unique_ptr<Async::Action> flush;
  {
    MessagePoster poster(registry, 1, 100);
    for (int i = 0; i < 10; ++i) poster.Post(std::make_shared<CountedMessage>(frees));
    ASSERT_TRUE(Eventually([&] { return registry->in_hand.load() == 1; }));
    flush = poster.MakeFlushAction(false);
    Async::JobControl control;
    control.Start(*flush, flushed, nullptr);
    EXPECT_TRUE(Eventually([&] { return flushed.done.load(); }));
    EXPECT_EQ(registry->given_up.load(), 10);
  }
  EXPECT_TRUE(Eventually([&] { return frees.total.load() == 10; }));
}

}  // namespace
}  // namespace PyBind
