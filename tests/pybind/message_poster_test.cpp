// The message poster on the shared posting threads: a poster's messages in order and on one thread
// at a time, a full queue holding back its own poster only and no thread, the take hook resuming
// it, the backlog bound, and cancels, closes and dropped queues racing deliveries.
#include "pybind/services/message_poster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "async/job_control.h"
#include "pybind/services/message_queue.h"
#include "pybind/services/messenger_registry.h"
#include "pybind/services/posting_pool.h"
#include "python_env.h"
#include "support/eventually.h"

namespace PyBind {
namespace {

using namespace std::chrono_literals;

using velrun_test::Eventually;

// Counts the messages freed, and those freed on the watched thread.
struct Frees {
  std::atomic<int> total{0};
  std::atomic<int> on_watched{0};
  std::thread::id watched = std::this_thread::get_id();
};

class CountedMessage final : public MessageBase {
 public:
  explicit CountedMessage(Frees& frees, uint32_t number = 0)
      : MessageBase(kMessageActivityProgress), number_(number), frees_(frees) {}
  ~CountedMessage() override {
    if (std::this_thread::get_id() == frees_.watched) ++frees_.on_watched;
    ++frees_.total;
  }
  boost::python::object Render() const override { return boost::python::object(); }
  uint32_t Number() const { return number_; }

 private:
  const uint32_t number_;
  Frees& frees_;
};

uint32_t NumberOf(const MessagePtr& message) { return static_cast<const CountedMessage&>(*message).Number(); }

// A queue that stays full until the test opens it: offers are held (their waiter listed) or, from a
// poster that gave up, dropped. Opening wakes the listed waiters as a take does.
class FullRegistry final : public MessengerRegistry {
 public:
  uint64_t Register(std::weak_ptr<MessagingClient>, bool) override { return 1; }
  void Unregister(uint64_t) override {}
  bool Deliver(uint64_t, const MessagePtr&) override { return true; }
  void BroadcastInterrupt() override {}
  OfferResult Offer(uint64_t, const MessagePtr&, const std::shared_ptr<RoomWaiter>& waiter) override {
    ++offers;
    while (paused.load()) std::this_thread::sleep_for(1ms);
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) {
      ++taken;
      return OfferResult::kTaken;
    }
    if (waiter == nullptr) {
      ++dropped;
      return OfferResult::kTaken;
    }
    ++held;
    waiters_.push_back(waiter);
    return OfferResult::kFull;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    for (auto& waiter : waiters_)
      if (auto w = waiter.lock()) w->OnRoom();
    waiters_.clear();
  }

  std::atomic<int> held{0};
  std::atomic<int> dropped{0};
  std::atomic<int> taken{0};
  std::atomic<int> offers{0};
  std::atomic<bool> paused{false};  // offers wait while set: a posting thread busy handing over

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::vector<std::weak_ptr<RoomWaiter>> waiters_;
};

// A flush of a poster, started and watched.
class Flush final : public Async::ActionHandler {
 public:
  Flush(MessagePoster& poster, bool drop) : action_(poster.MakeFlushAction(drop)) {
    control_.Start(*action_, *this, nullptr);
  }
  void OnCompletion(Common::Error) override { done.store(true); }
  std::atomic<bool> done{false};

 private:
  std::unique_ptr<Async::Action> action_;
  Async::JobControl control_;
};

class PosterTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureInterpreter(); }
  PostingPool pool_{2, 50};
};

TEST_F(PosterTest, ADroppingFlushLeavesTheFreeingToAPostingThread) {
  constexpr int kWaiting = 5000;
  Frees frees;
  auto registry = std::make_shared<FullRegistry>();
  std::unique_ptr<Flush> flush;
  {
    MessagePoster poster(registry, 1, 100000, &pool_);
    poster.Post(std::make_shared<CountedMessage>(frees));
    ASSERT_TRUE(Eventually([&] { return registry->held.load() == 1; }));
    for (int i = 0; i < kWaiting; ++i) poster.Post(std::make_shared<CountedMessage>(frees));
    flush = std::make_unique<Flush>(poster, true);
    EXPECT_TRUE(Eventually([&] { return flush->done.load() && frees.total.load() == kWaiting + 1; }));
  }
  EXPECT_EQ(frees.on_watched.load(), 0);
  EXPECT_EQ(registry->held.load(), 1);  // held back once, never offered again
}

// Past its backlog the poster stops: what waits is dropped, the message held back too, later
// posts are ignored, and the overflow handler runs once, on a posting thread.
TEST_F(PosterTest, PastItsBacklogThePosterStopsAndCallsItsHandlerOnce) {
  constexpr uint32_t kBacklog = 5;
  Frees frees;
  auto registry = std::make_shared<FullRegistry>();
  std::atomic<int> overflows{0};
  std::atomic<bool> on_caller{false};
  {
    MessagePoster poster(registry, 1, kBacklog, &pool_);
    poster.SetOverflowHandler([&] {
      ++overflows;
      if (std::this_thread::get_id() == frees.watched) on_caller = true;
    });
    poster.Post(std::make_shared<CountedMessage>(frees));
    ASSERT_TRUE(Eventually([&] { return registry->held.load() == 1; }));
    for (uint32_t i = 0; i < kBacklog; ++i) poster.Post(std::make_shared<CountedMessage>(frees));
    EXPECT_FALSE(poster.Overflowed());
    for (int i = 0; i < 3; ++i) poster.Post(std::make_shared<CountedMessage>(frees));
    EXPECT_TRUE(poster.Overflowed());
    EXPECT_TRUE(Eventually([&] { return overflows.load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return frees.total.load() == static_cast<int>(kBacklog) + 4; }));
    registry->Open();  // a wake-up after the end hands nothing over
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(registry->held.load() + registry->taken.load(), 1);

    Flush flush(poster, false);
    EXPECT_TRUE(Eventually([&] { return flush.done.load(); }));
  }
  EXPECT_EQ(overflows.load(), 1);
  EXPECT_FALSE(on_caller.load());
}

// Messages that came while the poster was busy with its first one count once the queue holds that
// one back: more than the backlog behind it stops the poster with no later post; the backlog itself
// does not, and the next post past it does.
TEST_F(PosterTest, ABurstBehindAHeldMessageCountsAgainstTheBacklog) {
  constexpr uint32_t kBacklog = 5;
  for (const uint32_t behind : {kBacklog, kBacklog + 1}) {
    SCOPED_TRACE(behind);
    Frees frees;
    auto registry = std::make_shared<FullRegistry>();
    registry->paused = true;
    std::atomic<int> overflows{0};
    {
      MessagePoster poster(registry, 1, kBacklog, &pool_);
      poster.SetOverflowHandler([&] { ++overflows; });
      poster.Post(std::make_shared<CountedMessage>(frees));
      ASSERT_TRUE(Eventually([&] { return registry->offers.load() == 1; }));
      for (uint32_t i = 0; i < behind; ++i) poster.Post(std::make_shared<CountedMessage>(frees));
      EXPECT_FALSE(poster.Overflowed());
      registry->paused = false;
      ASSERT_TRUE(Eventually([&] { return registry->held.load() == 1; }));
      if (behind == kBacklog) {
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(poster.Overflowed());
        poster.Post(std::make_shared<CountedMessage>(frees));
      }
      EXPECT_TRUE(Eventually([&] { return overflows.load() == 1; }));
      EXPECT_TRUE(poster.Overflowed());
      EXPECT_TRUE(Eventually([&] { return frees.total.load() == static_cast<int>(kBacklog) + 2; }));
    }
    EXPECT_EQ(registry->held.load(), 1);
  }
}

// At the end of the request (its database closed under it) the poster waits for no room: the
// messages the full queue cannot take go.
TEST_F(PosterTest, AFlushAtTheEndWaitsForNoRoom) {
  Frees frees;
  auto registry = std::make_shared<FullRegistry>();
  std::unique_ptr<Flush> flush;
  {
    MessagePoster poster(registry, 1, 100, &pool_);
    for (int i = 0; i < 10; ++i) poster.Post(std::make_shared<CountedMessage>(frees));
    ASSERT_TRUE(Eventually([&] { return registry->held.load() == 1; }));
    flush = std::make_unique<Flush>(poster, false);
    EXPECT_TRUE(Eventually([&] { return flush->done.load(); }));
    EXPECT_EQ(registry->held.load(), 1);
    EXPECT_EQ(registry->dropped.load(), 9);
  }
  EXPECT_TRUE(Eventually([&] { return frees.total.load() == 10; }));
}

// Real queues behind a real registry.
class QueuesTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureInterpreter(); }

  uint64_t Add(std::shared_ptr<MessageQueue> queue) {
    queue->SetMessengerId(registry_->Register(queue, false));
    queues_.push_back(queue);
    return queue->GetMessengerId();
  }
  std::shared_ptr<LimitedMessageQueue> Bounded(uint32_t limit) {
    return std::make_shared<LimitedMessageQueue>(limit, interrupt_);
  }

  std::shared_ptr<Common::Event> interrupt_ = std::make_shared<Common::Event>(true, false);
  std::shared_ptr<MessengerRegistryComponent> registry_ = std::make_shared<MessengerRegistryComponent>();
  std::vector<std::shared_ptr<MessageQueue>> queues_;
};

// With a single posting thread: an unread full queue holds back its poster, which holds no thread,
// so another poster goes on; each take lets the held one go on, in order.
TEST_F(QueuesTest, AFullQueueHoldsBackItsOwnPosterOnlyAndTheTakeHookResumesIt) {
  PostingPool pool(1, 50);
  Frees frees;
  auto full = Bounded(2);
  auto open = std::make_shared<MessageQueue>();
  MessagePoster held(registry_, Add(full), 100, &pool);
  MessagePoster going(registry_, Add(open), 100, &pool);
  for (uint32_t i = 0; i < 10; ++i) held.Post(std::make_shared<CountedMessage>(frees, i));
  ASSERT_TRUE(Eventually([&] { return full->HasMessages() && pool.BusyCount() == 0; }));
  for (uint32_t i = 0; i < 1000; ++i) going.Post(std::make_shared<CountedMessage>(frees, i));
  std::vector<MessagePtr> got;
  ASSERT_TRUE(Eventually([&] {
    for (auto& m : open->TakeAll()) got.push_back(m);
    return got.size() == 1000;
  }));
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(NumberOf(got[i]), i);
  EXPECT_TRUE(Eventually([&] { return pool.BusyCount() == 0; }));  // the held one is not on the pool
  EXPECT_LE(pool.ThreadCount(), 1u);

  std::vector<uint32_t> taken;
  ASSERT_TRUE(Eventually([&] {
    if (MessagePtr m = full->Take()) taken.push_back(NumberOf(m));
    return taken.size() == 10;
  }));
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(taken[i], i);
}

// Many posters fed by several producers: each queue gets its poster's messages in order, no two
// posting threads ever work one poster at once, and the pool stays within its bound.
class CheckingRegistry final : public MessengerRegistry {
 public:
  explicit CheckingRegistry(std::shared_ptr<MessengerRegistry> inner) : inner_(std::move(inner)) {}
  uint64_t Register(std::weak_ptr<MessagingClient> c, bool i) override { return inner_->Register(c, i); }
  void Unregister(uint64_t id) override { inner_->Unregister(id); }
  bool Deliver(uint64_t id, const MessagePtr& m) override { return inner_->Deliver(id, m); }
  void BroadcastInterrupt() override {}
  OfferResult Offer(uint64_t id, const MessagePtr& m, const std::shared_ptr<RoomWaiter>& w) override {
    std::atomic<int>& in = InFlight(id);
    if (in.fetch_add(1) != 0) overlapped = true;
    const OfferResult result = inner_->Offer(id, m, w);
    in.fetch_sub(1);
    return result;
  }
  void PassOnRoom(uint64_t id) override { inner_->PassOnRoom(id); }

  std::atomic<bool> overlapped{false};

 private:
  std::atomic<int>& InFlight(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_flight_[id];
  }
  std::shared_ptr<MessengerRegistry> inner_;
  std::mutex mutex_;
  std::map<uint64_t, std::atomic<int>> in_flight_;
};

TEST_F(QueuesTest, ManyPostersKeepTheirOrderOnAFewThreads) {
  constexpr int kPosters = 300, kProducers = 4, kEach = 20;
  PostingPool pool(3, 50);
  auto checking = std::make_shared<CheckingRegistry>(registry_);
  Frees frees;
  std::vector<std::unique_ptr<MessagePoster>> posters;
  for (int i = 0; i < kPosters; ++i)
    posters.push_back(std::make_unique<MessagePoster>(checking, Add(i % 2 ? Bounded(7) : std::make_shared<MessageQueue>()),
                                                      100000, &pool));
  // Each producer posts its own numbers to every poster: per poster, one producer's are in order.
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int n = 0; n < kEach; ++n)
        for (auto& poster : posters) poster->Post(std::make_shared<CountedMessage>(frees, p * 1000 + n));
    });
  }
  std::atomic<bool> stop{false};
  uint32_t most_threads = 0;
  std::thread watcher([&] {
    while (!stop.load()) most_threads = std::max(most_threads, pool.ThreadCount());
  });
  std::vector<std::vector<uint32_t>> got(kPosters);
  ASSERT_TRUE(Eventually([&] {
    size_t all = 0;
    for (int i = 0; i < kPosters; ++i) {
      while (MessagePtr m = queues_[i]->Take()) got[i].push_back(NumberOf(m));
      all += got[i].size();
    }
    return all == static_cast<size_t>(kPosters) * kProducers * kEach;
  }));
  stop = true;
  watcher.join();
  for (auto& producer : producers) producer.join();
  for (int i = 0; i < kPosters; ++i) {
    std::vector<int> next(kProducers, 0);
    for (uint32_t number : got[i]) {
      const int p = static_cast<int>(number / 1000);
      ASSERT_EQ(static_cast<int>(number % 1000), next[p]++) << "poster " << i;
    }
  }
  EXPECT_FALSE(checking->overlapped.load());
  EXPECT_LE(most_threads, 3u);
}

// A cancel, a close (the end of the request, with or without dropping) or the script dropping its
// queue, at a random moment while producers post and a reader takes: every message is freed, every
// flush completes, nothing reaches a queue after a dropping flush has completed, and no posting
// thread is left busy.
TEST_F(QueuesTest, CancelCloseAndDropRaceDeliveries) {
  PostingPool pool(2, 50);
  std::mt19937 random(20240611);
  for (int round = 0; round < 60; ++round) {
    Frees frees;
    auto queue = Bounded(1 + round % 4);
    const uint64_t id = Add(queue);
    std::weak_ptr<MessageQueue> weak = queue;
    auto poster = std::make_unique<MessagePoster>(registry_, id, 50, &pool);
    std::atomic<int> posted{0};
    std::atomic<bool> ended{false};
    std::thread producer([&] {
      for (int i = 0; i < 400 && !ended.load(); ++i) {
        poster->Post(std::make_shared<CountedMessage>(frees));
        ++posted;
      }
    });
    std::thread reader([&, queue] {
      while (!ended.load()) {
        queue->Take();
        std::this_thread::yield();
      }
    });
    queue.reset();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    const int how = round % 4;
    if (how == 0) poster->Stop();
    if (how == 3) {  // the script's hold goes: later offers find no queue
      queues_.back()->Abandon();
      queues_.back().reset();
    }
    Flush flush(*poster, how != 2);
    ASSERT_TRUE(Eventually([&] { return flush.done.load(); })) << "round " << round;
    ended = true;
    producer.join();
    reader.join();
    if (how != 2) {
      if (auto still = weak.lock()) {
        const bool had = still->HasMessages();
        still->Clear();
        std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(still->HasMessages()) << "round " << round << " had " << had;
      }
    }
    poster.reset();
    queues_.back().reset();
    EXPECT_TRUE(Eventually([&] { return frees.total.load() == posted.load() && pool.BusyCount() == 0; }))
        << "round " << round << ": " << frees.total.load() << " of " << posted.load();
  }
}

}  // namespace
}  // namespace PyBind
