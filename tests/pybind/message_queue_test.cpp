#include "pybind/services/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pybind/services/messenger_registry.h"
#include "python_env.h"

namespace PyBind {
namespace {

using namespace std::chrono_literals;

class TypedMessage final : public MessageBase {
 public:
  explicit TypedMessage(uint32_t type) : MessageBase(type) {}
  boost::python::object Render() const override { return boost::python::object(); }
};

MessagePtr Make(uint32_t type) { return std::make_shared<TypedMessage>(type); }

// Polls `done` for up to five seconds.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class LimitedQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureInterpreter(); }

  size_t Count() {
    size_t n = 0;
    std::vector<MessagePtr> all = queue_->TakeAll();
    n = all.size();
    for (auto& m : all) queue_->PostFromScript(m);  // put back, in order
    return n;
  }

  std::shared_ptr<Common::Event> interrupt_ = std::make_shared<Common::Event>(true, false);
  std::shared_ptr<LimitedMessageQueue> queue_ = std::make_shared<LimitedMessageQueue>(2, interrupt_);
};

TEST_F(LimitedQueueTest, BulkPosterWaitsForSpaceImmediateTypesDoNot) {
  std::atomic<int> posted{0};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      queue_->Post(Make(kMessageDmlReport));
      ++posted;
    }
  });
  ASSERT_TRUE(Eventually([&] { return posted == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(posted, 2);  // the third waits
  queue_->Post(Make(kMessageCompletion));  // stored beyond the limit at once
  ASSERT_NE(queue_->Take(), nullptr);
  ASSERT_NE(queue_->Take(), nullptr);
  worker.join();  // room was made: the third is stored
  EXPECT_EQ(posted, 3);
  EXPECT_EQ(queue_->Take()->GetTypeId(), kMessageCompletion);
  EXPECT_EQ(queue_->Take()->GetTypeId(), kMessageDmlReport);
  EXPECT_EQ(queue_->Take(), nullptr);
}

TEST_F(LimitedQueueTest, InterruptDropsReportsButExceptionsWaitForSpace) {
  queue_->Post(Make(kMessageDmlReport));
  queue_->Post(Make(kMessageDmlReport));
  std::atomic<bool> report_done{false}, exception_done{false};
  std::thread report([&] {
    queue_->Post(Make(kMessageDmlReport));
    report_done = true;
  });
  std::thread exception([&] {
    queue_->Post(Make(kMessageException));
    exception_done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(report_done);
  interrupt_->Set();
  report.join();  // dropped
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(exception_done);  // still waiting, without spinning on the set interrupt
  queue_->Take();
  exception.join();
  EXPECT_EQ(Count(), 2u);
}

TEST_F(LimitedQueueTest, ClearWakesEveryWaitingPosterAndAbandonReleasesThem) {
  queue_->Post(Make(kMessageDmlReport));
  queue_->Post(Make(kMessageDmlReport));
  std::thread a([&] { queue_->Post(Make(kMessageDmlReport)); });
  std::thread b([&] { queue_->Post(Make(kMessageDmlReport)); });
  std::this_thread::sleep_for(50ms);
  queue_->Clear();
  a.join();
  b.join();
  EXPECT_EQ(Count(), 2u);

  std::thread c([&] { queue_->Post(Make(kMessageException)); });
  std::this_thread::sleep_for(20ms);
  queue_->Abandon();  // runtime shutdown: the poster gives up
  c.join();
}

// A poster without a thread offers its messages: a full queue lists it, and each place a take
// frees wakes one waiter, in the order listed; a waiter that waits for nothing any more passes its
// place on. A poster that gave up (no waiter) has its message dropped.
class Waiter final : public RoomWaiter {
 public:
  explicit Waiter(bool answer = true) : answer_(answer) {}
  bool OnRoom() override {
    ++woken;
    return answer_;
  }
  int woken = 0;

 private:
  bool answer_;
};

TEST_F(LimitedQueueTest, AFullQueueListsItsWaitersAndEachFreedPlaceWakesOne) {
  auto first = std::make_shared<Waiter>(), second = std::make_shared<Waiter>();
  auto gone = std::make_shared<Waiter>(false), third = std::make_shared<Waiter>();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(queue_->Offer(Make(kMessageDmlReport), first), OfferResult::kTaken);
  EXPECT_EQ(queue_->Offer(Make(kMessageDmlReport), first), OfferResult::kFull);
  EXPECT_EQ(queue_->Offer(Make(kMessageDmlReport), first), OfferResult::kFull);  // listed once
  EXPECT_EQ(queue_->Offer(Make(kMessageDmlReport), second), OfferResult::kFull);
  EXPECT_EQ(queue_->Offer(Make(kMessageDmlReport), nullptr), OfferResult::kTaken);  // dropped
  EXPECT_EQ(queue_->Offer(Make(kMessageCompletion), second), OfferResult::kTaken);  // stored past the limit
  queue_->Take();  // the completion's place is no room yet
  queue_->Take();
  EXPECT_EQ(first->woken, 1);
  EXPECT_EQ(second->woken, 0);
  EXPECT_EQ(queue_->Offer(Make(kMessageDmlReport), first), OfferResult::kTaken);
  EXPECT_EQ(queue_->Offer(Make(kMessageDmlReport), gone), OfferResult::kFull);
  EXPECT_EQ(queue_->Offer(Make(kMessageDmlReport), third), OfferResult::kFull);
  queue_->Take();  // one place: `second`, listed first, takes it
  EXPECT_EQ(second->woken, 1);
  EXPECT_EQ(gone->woken + third->woken, 0);
  queue_->PassOnRoom();  // had `second` not used it: the next one gets it; `gone` passes it on
  EXPECT_EQ(gone->woken, 1);
  EXPECT_EQ(third->woken, 1);
  queue_->Clear();  // nobody left to wake
  EXPECT_EQ(first->woken + second->woken + third->woken, 3);
}

TEST_F(LimitedQueueTest, AfterAnInterruptBulkOffersAreDroppedAndAbandonWakesEveryWaiter) {
  auto report = std::make_shared<Waiter>(), exception = std::make_shared<Waiter>();
  queue_->Post(Make(kMessageDmlReport));
  queue_->Post(Make(kMessageDmlReport));
  EXPECT_EQ(queue_->Offer(Make(kMessageDmlReport), report), OfferResult::kFull);
  interrupt_->Set();
  queue_->WakeAllWaiters();
  EXPECT_EQ(report->woken, 1);
  EXPECT_EQ(queue_->Offer(Make(kMessageDmlReport), report), OfferResult::kTaken);  // dropped
  EXPECT_EQ(queue_->Offer(Make(kMessageException), exception), OfferResult::kFull);
  queue_->Abandon();
  EXPECT_EQ(exception->woken, 1);
  EXPECT_EQ(queue_->Offer(Make(kMessageException), exception), OfferResult::kTaken);
  EXPECT_EQ(Count(), 2u);
}

TEST_F(LimitedQueueTest, AnAbandonedQueueDropsBulkPostsAndKeepsCompletions) {
  queue_->Abandon();  // the script let go of it
  queue_->Post(Make(kMessageDmlReport));
  queue_->Post(Make(kMessageCompletion));
  EXPECT_EQ(Count(), 1u);
}

TEST_F(LimitedQueueTest, ScriptPostsNeverWait) {
  for (int i = 0; i < 5; ++i) queue_->PostFromScript(Make(kMessageDmlReport));
  EXPECT_EQ(Count(), 5u);
}

TEST(MessengerRegistryTest, DeliversOnlyToLiveRegisteredClients) {
  test::EnsureInterpreter();
  MessengerRegistryComponent registry;
  auto q1 = std::make_shared<MessageQueue>();
  auto q2 = std::make_shared<MessageQueue>();
  const uint64_t id1 = registry.Register(q1, true);
  const uint64_t id2 = registry.Register(q2, false);
  EXPECT_EQ(id2, id1 + 1);
  EXPECT_TRUE(registry.Deliver(id1, Make(kMessageDmlReport)));
  registry.BroadcastInterrupt();
  EXPECT_EQ(q1->TakeAll().size(), 2u);
  EXPECT_FALSE(q2->HasMessages());
  registry.Unregister(id1);
  EXPECT_FALSE(registry.Deliver(id1, Make(kMessageGeneric)));
  EXPECT_EQ(registry.Register(q1, false), id2 + 1);  // ids are never reused
  q2.reset();
  EXPECT_FALSE(registry.Deliver(id2, Make(kMessageGeneric)));
  registry.Shutdown();
  EXPECT_FALSE(registry.Deliver(id2 + 1, Make(kMessageGeneric)));
}

// The requests tied to a queue are handed out once when the script lets go of it; later ties are
// refused, as are ties to a queue that is gone.
TEST(MessengerRegistryTest, EndingAQueueHandsOutItsRequestsOnceAndRefusesLaterOnes) {
  test::EnsureInterpreter();
  MessengerRegistryComponent registry;
  auto queue = std::make_shared<MessageQueue>();
  auto other = std::make_shared<MessageQueue>();
  const uint64_t id = registry.Register(queue, false);
  const uint64_t other_id = registry.Register(other, false);
  EXPECT_TRUE(registry.TieRequest(id, 7));
  EXPECT_TRUE(registry.TieRequest(id, 8));
  EXPECT_TRUE(registry.TieRequest(id, 9));
  EXPECT_TRUE(registry.TieRequest(other_id, 10));
  registry.UntieRequest(id, 8);  // ended on its own
  EXPECT_EQ(registry.EndQueue(id), (std::vector<uint64_t>{7, 9}));
  EXPECT_TRUE(registry.EndQueue(id).empty());
  EXPECT_FALSE(registry.TieRequest(id, 11));
  EXPECT_TRUE(registry.Deliver(id, Make(kMessageGeneric)));  // still delivered to while it lives
  other.reset();
  EXPECT_FALSE(registry.TieRequest(other_id, 12));
  EXPECT_FALSE(registry.TieRequest(99, 13));
  registry.Unregister(id);
  registry.Unregister(other_id);
}

// A client whose only owner lets go while it is being posted to; like a queue, its destructor
// unregisters it.
class SelfReleasingClient final : public MessagingClient {
 public:
  SelfReleasingClient(MessengerRegistryComponent& registry, std::shared_ptr<MessagingClient>& owner, int& posts)
      : registry_(registry), owner_(owner), posts_(posts) {}
  ~SelfReleasingClient() override { registry_.Unregister(id_); }

  void SetId(uint64_t id) { id_ = id; }
  uint64_t GetMessengerId() const override { return id_; }
  void Post(const MessagePtr&) override {
    ++posts_;
    owner_.reset();
  }
  void OnMessagesTaken() override {}

 private:
  MessengerRegistryComponent& registry_;
  std::shared_ptr<MessagingClient>& owner_;
  int& posts_;
  uint64_t id_ = 0;
};

TEST(MessengerRegistryTest, BroadcastSurvivesClientsThatGoWhilePosted) {
  test::EnsureInterpreter();
  MessengerRegistryComponent registry;
  int posts = 0;
  std::vector<std::shared_ptr<MessagingClient>> owners(3);
  std::vector<uint64_t> ids;
  for (auto& owner : owners) {
    auto client = std::make_shared<SelfReleasingClient>(registry, owner, posts);
    ids.push_back(registry.Register(client, true));
    client->SetId(ids.back());
    owner = client;
  }
  auto survivor = std::make_shared<MessageQueue>();
  const uint64_t survivor_id = registry.Register(survivor, true);
  registry.BroadcastInterrupt();
  EXPECT_EQ(posts, 3);
  EXPECT_EQ(survivor->TakeAll().size(), 1u);
  for (uint64_t id : ids) EXPECT_FALSE(registry.Deliver(id, Make(kMessageGeneric)));  // unregistered
  EXPECT_TRUE(registry.Deliver(survivor_id, Make(kMessageGeneric)));
  registry.Unregister(survivor_id);
}

}  // namespace
}  // namespace PyBind
