#include "async/object_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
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

constexpr int kBehind = 1000;

// A reader far behind: a cancel of the start the read runs in, arriving while it replays, ends
// the read with the cancellation after the value in hand; the rest, and a value pushed during the
// replay, wait in order for the next read.
TEST(ObjectQueue, CancelOfTheEnclosingStartEndsAReplayBetweenValues) {
  Async::Detail::Queue<int> queue;
  for (int v = 0; v < kBehind; ++v) queue.Consume(v);
  Async::JobControl control;
  class CancelAtThird : public Async::ObjectConsumer<int> {
   public:
    CancelAtThird(Async::Detail::Queue<int>& queue, Async::JobControl& control) : queue_(queue), control_(control) {}
    bool Consume(const int& value) override {
      values.push_back(value);
      if (values.size() == 3) {
        queue_.Consume(kBehind);  // a writer goes on meanwhile
        std::thread([this] { control_.Cancel(); }).join();
      }
      return false;
    }
    std::vector<int> values;

   private:
    Async::Detail::Queue<int>& queue_;
    Async::JobControl& control_;
  } reader(queue, control);
  RecordingHandler read_done;
  auto read = Async::ActionAdaptor::Make([&](Async::ActionHandler& h) { return queue.Read(reader, h); });
  control.Start(*read, read_done, nullptr);
  EXPECT_EQ(reader.values, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(read_done.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(read_done.Result()));

  Collect rest;
  RecordingHandler rest_done;
  EXPECT_EQ(queue.Read(rest, rest_done), nullptr);
  std::vector<int> expected;
  for (int v = 3; v <= kBehind; ++v) expected.push_back(v);
  EXPECT_EQ(rest.values, expected);
  EXPECT_TRUE(rest_done.Result().IsEmpty());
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
