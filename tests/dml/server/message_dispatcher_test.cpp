#include "dml/server/message_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "dml/server/server_fixtures.h"
#include "support/trace_capture.h"

namespace {

using namespace ServerTest;

TEST(MessageDispatcher, RegistrationRules) {
  Dml::MessageDispatcher dispatcher;
  auto early = std::make_shared<RecordingConsumer>();
  auto late = std::make_shared<RecordingConsumer>();
  auto twice = std::make_shared<RecordingConsumer>();
  auto removed_at_once = std::make_shared<RecordingConsumer>();
  auto stopper = std::make_shared<RecordingConsumer>(/*answer=*/true);

  dispatcher.Consume(Created(Obj(1)));  // nobody listens: dropped
  const uint32_t early_id = dispatcher.AddConsumer(early);
  dispatcher.RemoveConsumer(dispatcher.AddConsumer(removed_at_once));
  const uint32_t twice_id = dispatcher.AddConsumer(twice);
  EXPECT_EQ(dispatcher.AddConsumer(twice), twice_id);
  dispatcher.AddConsumer(stopper);
  dispatcher.Consume(Created(Obj(2)));
  dispatcher.AddConsumer(late);
  dispatcher.Consume(Updated(Obj(2), Obj(3)));
  dispatcher.RemoveConsumer(twice_id);
  dispatcher.RemoveConsumer(0xDEAD);  // no such id: nothing changes
  dispatcher.Consume(Deleted(Obj(3)));
  Flush(dispatcher);

  EXPECT_NE(early_id, 0u);
  EXPECT_NE(early_id, twice_id);
  EXPECT_EQ(early->Log(), (std::vector<std::string>{"C2", "U2>3", "D3"}));
  EXPECT_EQ(late->Log(), (std::vector<std::string>{"U2>3", "D3"}));
  EXPECT_EQ(twice->Log(), (std::vector<std::string>{"C2", "C2", "U2>3", "U2>3"}));
  EXPECT_TRUE(removed_at_once->Log().empty());
  // Answering "stop" changes nothing for the dispatcher.
  EXPECT_EQ(stopper->Log(), (std::vector<std::string>{"C2", "U2>3", "D3"}));
}

TEST(MessageDispatcher, IdsOfLiveConsumersAreDistinctAndARemovedObjectGetsANewOne) {
  Dml::MessageDispatcher dispatcher;
  std::vector<std::shared_ptr<RecordingConsumer>> consumers;
  std::set<uint32_t> ids;
  for (int i = 0; i < 1000; ++i) {
    consumers.push_back(std::make_shared<RecordingConsumer>());
    ids.insert(dispatcher.AddConsumer(consumers.back()));
  }
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(ids.count(0), 0u);
  const uint32_t first = dispatcher.AddConsumer(consumers[0]);
  dispatcher.RemoveConsumer(first);
  const uint32_t again = dispatcher.AddConsumer(consumers[0]);
  EXPECT_NE(again, first);
  dispatcher.Consume(Created(Obj(7)));
  Flush(dispatcher);
  EXPECT_EQ(consumers[0]->Log(), (std::vector<std::string>{"C7"}));
  EXPECT_EQ(consumers[1]->Log(), (std::vector<std::string>{"C7"}));
}

TEST(MessageDispatcher, ConsumersSeeOneOrderWithManyProducers) {
  Dml::MessageDispatcher dispatcher;
  auto a = std::make_shared<RecordingConsumer>();
  auto b = std::make_shared<RecordingConsumer>();
  dispatcher.AddConsumer(a);
  dispatcher.AddConsumer(b);
  constexpr int kThreads = 6;
  constexpr int kEach = 2000;
  std::vector<std::thread> producers;
  constexpr int kGroup = 10;  // odd producers post groups of this many at once
  struct Group : Async::SyncObjectReader<Message> {
    std::vector<Message> messages;
    void Read(Async::ObjectConsumer<Message>& consumer) override {
      for (const Message& m : messages)
        if (consumer.Consume(m)) return;
    }
  };
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (t % 2 == 0) {
          dispatcher.Consume(Created(Obj(t * kEach + i)));
          continue;
        }
        Group group;
        for (int g = 0; g < kGroup; ++g) group.messages.push_back(Created(Obj(t * kEach + i + g)));
        dispatcher.PostAll(group);
        i += kGroup - 1;
      }
    });
  }
  for (auto& p : producers) p.join();
  Flush(dispatcher);
  std::vector<std::string> log = a->Log();
  ASSERT_EQ(log.size(), size_t{kThreads * kEach});
  EXPECT_EQ(b->Log(), log);
  std::vector<int> last(kThreads, -1);
  for (size_t k = 0; k < log.size(); ++k) {
    int n = std::stoi(log[k].substr(1));
    const int producer = n / kEach;
    EXPECT_GT(n % kEach, last[producer]) << "producer " << producer << " out of order";
    last[producer] = n % kEach;
    // A group arrives in one piece.
    if (producer % 2 == 1 && n % kGroup != kGroup - 1 && k + 1 < log.size()) {
      EXPECT_EQ(std::stoi(log[k + 1].substr(1)), n + 1);
    }
  }
}

// Between deliveries the thread first watches for posts, then sleeps: posts spaced closer and farther
// than that watch all arrive, in order; a stop while it watches ends it.
TEST(MessageDispatcher, PostsWhileTheThreadWatchesOrSleepsAllArrive) {
  auto consumer = std::make_shared<RecordingConsumer>();
  std::vector<std::string> expected;
  {
    Dml::MessageDispatcher dispatcher;
    dispatcher.AddConsumer(consumer);
    for (int i = 0; i < 120; ++i) {
      dispatcher.Consume(Created(Obj(i)));
      expected.push_back("C" + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 400 : i % 3 == 1 ? 5 : 0));
    }
    Flush(dispatcher);
    EXPECT_EQ(consumer->Log(), expected);
    dispatcher.Consume(Created(Obj(500)));
  }  // stopped while it watches or delivers
  const std::vector<std::string> log = consumer->Log();
  EXPECT_TRUE(log.size() == expected.size() || log.size() == expected.size() + 1);
}

// Registrations change while the thread rests (the caller changes them in place), watches or
// delivers (they queue as commands): from several threads at once, each consumer hears the message
// its thread posted while it was registered and not the one posted after its removal, and the
// dispatcher lets go of every removed consumer.
TEST(MessageDispatcher, RegistrationsChangeWhileTheThreadRestsWatchesOrDelivers) {
  Dml::MessageDispatcher dispatcher;
  auto always = std::make_shared<RecordingConsumer>();
  dispatcher.AddConsumer(always);
  constexpr int kThreads = 3;
  constexpr int kRounds = 150;
  std::vector<std::vector<std::shared_ptr<RecordingConsumer>>> consumers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto consumer = std::make_shared<RecordingConsumer>();
        consumers[t].push_back(consumer);
        const int n = 2 * (t * kRounds + i);
        const uint32_t id = dispatcher.AddConsumer(consumer);
        dispatcher.Consume(Created(Obj(n)));
        dispatcher.RemoveConsumer(id);
        dispatcher.Consume(Created(Obj(n + 1)));
        // Longer than the thread's watch, shorter, or none at all.
        std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 300 : i % 3 == 1 ? 10 : 0));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Flush(dispatcher);
  EXPECT_EQ(always->Log().size(), size_t{2 * kThreads * kRounds});
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      const int n = 2 * (t * kRounds + i);
      const std::vector<std::string> log = consumers[t][i]->Log();
      EXPECT_EQ(std::count(log.begin(), log.end(), "C" + std::to_string(n)), 1) << n;
      EXPECT_EQ(std::count(log.begin(), log.end(), "C" + std::to_string(n + 1)), 0) << n;
      EXPECT_EQ(consumers[t][i].use_count(), 1) << n;
    }
  }
}

TEST(MessageDispatcher, StopTwiceAndCommandsAfterStop) {
  auto consumer = std::make_shared<RecordingConsumer>();
  {
    Dml::MessageDispatcher dispatcher;
    dispatcher.AddConsumer(consumer);
    dispatcher.Consume(Created(Obj(1)));
    Flush(dispatcher);
    dispatcher.Stop();
    dispatcher.Stop();
    EXPECT_NE(dispatcher.AddConsumer(std::make_shared<RecordingConsumer>()), 0u);
    dispatcher.Consume(Created(Obj(2)));
  }
  EXPECT_EQ(consumer->Log(), (std::vector<std::string>{"C1"}));
  EXPECT_EQ(consumer.use_count(), 1);
}

// A consumer that throws is traced and the others still receive the message.
TEST(MessageDispatcher, AThrowingConsumerDoesNotStopDelivery) {
  struct Throwing : Async::ObjectConsumer<Message> {
    bool Consume(const Message& m) override {
      if (NumberOf(m.after.get()) < 0) return false;  // Flush's marker
      throw Common::Error::Create(1, 0xFC0042);
    }
  };
  velrun_test::TraceCapture traces;
  Dml::MessageDispatcher dispatcher;
  auto after = std::make_shared<RecordingConsumer>();
  dispatcher.AddConsumer(std::make_shared<Throwing>());
  dispatcher.AddConsumer(after);
  dispatcher.Consume(Created(Obj(1)));
  dispatcher.Consume(Created(Obj(2)));
  Flush(dispatcher);
  EXPECT_EQ(after->Log(), (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(dispatcher.GetConsumerFailures(), 2u);
  int traced = 0;
  for (const auto& [level, error] : traces.Errors()) {
    if (level == 4 && error.HasCode(0xFC0042)) ++traced;
  }
  EXPECT_EQ(traced, 2);
}

// The last reference to the dispatcher goes inside a delivery on its own thread: no hang, and the
// thread touches nothing of the destroyed dispatcher.
TEST(MessageDispatcher, AConsumerDestroyingItsDispatcherInsideADelivery) {
  for (int round = 0; round < 50; ++round) {
    struct Owner : Async::ObjectConsumer<Message> {
      bool Consume(const Message&) override {
        dispatcher.reset();
        destroyed.set_value();
        return false;
      }
      std::unique_ptr<Dml::MessageDispatcher> dispatcher;
      std::promise<void> destroyed;
    };
    auto owner = std::make_shared<Owner>();
    owner->dispatcher = std::make_unique<Dml::MessageDispatcher>();
    auto after = std::make_shared<RecordingConsumer>();
    std::future<void> destroyed = owner->destroyed.get_future();
    Dml::MessageDispatcher& dispatcher = *owner->dispatcher;
    dispatcher.AddConsumer(owner);
    dispatcher.AddConsumer(after);
    dispatcher.Consume(Created(Obj(1)));  // the last touch: the delivery may destroy it at once
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Nothing is delivered after the stop: the later consumer saw nothing, or at most nothing new.
    EXPECT_TRUE(after->Log().empty());
  }
}

}  // namespace
