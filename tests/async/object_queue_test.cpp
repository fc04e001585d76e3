#include "async/object_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_service.h"

namespace {

using AsyncTest::RecordingHandler;

class Collect : public Async::ObjectConsumer<int> {
 public:
  explicit Collect(size_t stop_after = 0) : stop_after_(stop_after) {}
  bool Consume(const int& value) override {
    values.push_back(value);
    return stop_after_ != 0 && values.size() >= stop_after_;
  }
  std::vector<int> values;

 private:
  size_t stop_after_;
};

TEST(ObjectQueue, PendingReadTakesTheNextPushAndASecondReaderIsRefused) {
  Async::Detail::Queue<int> queue;
  Collect consumer(1), other;
  RecordingHandler handler, second;
  ASSERT_NE(queue.Read(consumer, handler), nullptr);
  EXPECT_EQ(queue.Read(other, second), nullptr);
  EXPECT_EQ(second.Result().GetCode(), Async::kErrorNoResult);
  EXPECT_EQ(handler.Count(), 0);
  EXPECT_TRUE(queue.Consume(7));  // the producer gets the consumer's answer
  EXPECT_EQ(consumer.values, std::vector<int>{7});
  EXPECT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
}

TEST(ObjectQueue, ValuesWaitForTheNextReadInOrderUntilTheConsumerStops) {
  RecordingHandler later;  // outlives the queue, which cancels its read
  Async::Detail::Queue<int> queue;
  for (int v : {1, 2, 3}) EXPECT_FALSE(queue.Consume(v));
  Collect all;
  RecordingHandler handler;
  EXPECT_EQ(queue.Read(all, handler), nullptr);
  EXPECT_EQ(all.values, (std::vector<int>{1, 2, 3}));

  for (int v : {4, 5, 6}) queue.Consume(v);
  Collect first_only(1);
  queue.Read(first_only, handler);
  EXPECT_EQ(first_only.values, std::vector<int>{4});
  EXPECT_TRUE(queue.Consume(8));  // stopped: dropped from now on
  Collect none;
  ASSERT_NE(queue.Read(none, later), nullptr);
  EXPECT_EQ(later.Count(), 0);
}

TEST(ObjectQueue, CancelledReadAndDestroyedQueue) {
  Collect consumer;
  RecordingHandler cancelled, orphaned;
  std::shared_ptr<Async::Job> job;
  {
    Async::Detail::Queue<int> queue;
    queue.Read(consumer, cancelled)->Cancel();
    EXPECT_TRUE(Async::IsCancelled(cancelled.Result()));
    EXPECT_FALSE(queue.Consume(1));  // stored, not delivered
    EXPECT_TRUE(consumer.values.empty());
    queue.Read(consumer, cancelled);
    EXPECT_EQ(consumer.values, std::vector<int>{1});

    job = queue.Read(consumer, orphaned);
  }
  EXPECT_TRUE(Async::IsCancelled(orphaned.Result()));
  job->Cancel();  // after the queue: harmless
  EXPECT_EQ(orphaned.Count(), 1);
}

class Held : public Async::ObjectConsumer<Common::Error> {
 public:
  bool Consume(const Common::Error& value) override {
    values.push_back(value);
    return false;
  }
  std::vector<Common::Error> values;
};

TEST(ConsolidatingCompletionQueue, HoldsOneValueBetweenReads) {
  const Common::Error ok, a = Common::Error::Create(1, 0x00AB000A), b = Common::Error::Create(1, 0x00AB000B);
  Common::Error cancelled = Common::Error::Create(1, 0x00AB000C);
  cancelled.SetCause(Async::GetCancelledError());
  struct Case {
    const char* name;
    std::vector<Common::Error> pushes;
    uint32_t held;  // 0: success
  };
  const Case cases[] = {
      {"success, A, B", {ok, a, b}, 0x00AB000A},
      {"A, success", {a, ok}, 0x00AB000A},
      {"cancelled, B", {cancelled, b}, 0x00AB000B},
      {"cancelled alone", {cancelled}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Async::ConsolidatingCompletionQueue queue;
    for (const Common::Error& e : c.pushes) queue.Consume(e);
    Held consumer;
    RecordingHandler handler;
    queue.Read(consumer, handler);
    ASSERT_EQ(consumer.values.size(), 1u);
    EXPECT_EQ(consumer.values[0].GetCode(), c.held);
  }
  Held consumer;
  RecordingHandler handler;
  Async::ConsolidatingCompletionQueue queue;
  EXPECT_EQ(queue.Read(consumer, handler)->Describe().text, u"ASYNC: Action hive events reading job.");
}

}  // namespace
