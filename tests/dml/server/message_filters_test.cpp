#include "dml/server/message_filters.h"

#include <gtest/gtest.h>

#include "async/errors.h"
#include "dml/client/options/key_attentive_mask.h"
#include "dml/server/core_transaction.h"
#include "dml/server/server_fixtures.h"
#include "support/trace_capture.h"

namespace {

using namespace ServerTest;
using Por::Testing::Comp;
using Por::Testing::DW;
using Por::Testing::F;

// Matches objects whose "v" is below a limit; throws for "v" = 99.
class BelowPattern : public Dml::ObjectPattern {
 public:
  explicit BelowPattern(uint32_t limit) : limit_(limit) {}
  bool Matches(const Por::View::Unit& object) const override {
    const Por::View::Property* v = Por::Util::FindPropertyIn(&object, "v");
    uint32_t value = Por::Util::GetUnitValue<uint32_t>(v->GetUnit());
    if (value == 99) throw Common::Error::Create(1, 0xFC0042);
    return value < limit_;
  }

 private:
  const uint32_t limit_;
};

TEST(HalfFilter, KeepsTheMatchingHalves) {
  BelowPattern pattern(10);
  struct Case {
    Message in;
    std::string out;
  } cases[] = {
      {Updated(Obj(1, 1), Obj(1, 2)), "U1>1"},   // both match: unchanged
      {Updated(Obj(1, 1), Obj(1, 20)), "D1"},    // leaves the pattern: a deletion
      {Updated(Obj(1, 20), Obj(1, 2)), "C1"},    // enters it: a creation
      {Updated(Obj(1, 20), Obj(1, 30)), "-"},    // neither
      {Created(Obj(2, 3)), "C2"},
      {Deleted(Obj(3, 40)), "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(Dml::FilterHalves(pattern, c.in)), c.out) << Describe(c.in);

  auto target = std::make_shared<RecordingConsumer>();
  Dml::Filter filter(pattern, *target);
  for (const Case& c : cases) EXPECT_FALSE(filter.Consume(c.in));
  EXPECT_EQ(target->Log(), (std::vector<std::string>{"U1>1", "D1", "C1", "C2"}));
}

TEST(HalfFilter, PatternErrors) {
  velrun_test::TraceCapture traces;
  BelowPattern pattern(10);
  RecordingConsumer target;
  Dml::Filter filter(pattern, target);
  EXPECT_FALSE(filter.Consume(Created(Obj(1, 99))));
  EXPECT_TRUE(target.Log().empty());
  ASSERT_EQ(traces.Errors().size(), 1u);
  EXPECT_EQ(traces.Errors()[0].first, 3);

  // The asynchronous form: nothing left completes with success, an error with that error.
  struct Target : Dml::AsyncConsumer {
    std::shared_ptr<Async::Job> Consume(const Message& m, Async::ActionHandler& h) override {
      log.push_back(Describe(m));
      return Async::CompleteWithSuccess(h);
    }
    std::vector<std::string> log;
  } async_target;
  Dml::AsyncFilter async_filter(pattern, async_target);
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return async_filter.Consume(Created(Obj(1, 50)), h); }));
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return async_filter.Consume(Created(Obj(1, 5)), h); }));
  EXPECT_EQ(
      DmlTest::RunSync([&](Async::ActionHandler& h) { return async_filter.Consume(Created(Obj(1, 99)), h); }).GetCode(),
      0xFC0042u);
  EXPECT_EQ(async_target.log, (std::vector<std::string>{"C1"}));
}

TEST(MaskingMessageConsumer, ChangesOutsideTheMaskPassNothing) {
  // Shows "ID" and "n" only.
  auto mask = std::make_shared<Dml::KeyAttentiveMask>(DmlTest::Share(Comp({{"n", DW(0)}})), F());
  RecordingConsumer target;
  Dml::MaskingMessageConsumer masking(target, mask);
  masking.Consume(Updated(Obj(1, 1), Obj(1, 2)));  // only "v" changed
  masking.Consume(Updated(Obj(1, 1), Obj(2, 1)));  // "n" changed
  masking.Consume(Created(Obj(3, 1)));
  // A masked half with neither property nor trait is dropped.
  auto empty_mask = std::make_shared<Por::PositiveMask>(DmlTest::Share(Comp({{"absent", DW(0)}})), F());
  Dml::MaskingMessageConsumer empty_masking(target, empty_mask);
  masking.Consume(Deleted(Obj(4)));
  empty_masking.Consume(Created(DmlTest::Share(Comp({{"v", DW(1)}}))));
  std::vector<Message> got = target.Messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(Describe(got[0]), "U1>2");
  EXPECT_EQ(Por::Util::FindPropertyIn(got[0].after.get(), "v"), nullptr);
  EXPECT_EQ(Describe(got[1]), "C3");
  EXPECT_EQ(Describe(got[2]), "D4");
}

TEST(FilteringQueue, QueuesMatchingHalvesAndAllowsOneParkedRead) {
  Dml::FilteringQueue queue(std::make_unique<BelowPattern>(10));
  queue.Consume(Updated(Obj(1, 1), Obj(1, 20)));
  queue.Consume(Created(Obj(2, 30)));
  RecordingConsumer first;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return queue.Read(first, h); }));
  EXPECT_EQ(first.Log(), (std::vector<std::string>{"D1"}));

  // Empty: the read parks; a second read fails at once.
  struct Handler : Async::ActionHandler {
    void OnCompletion(Common::Error r) override { result.set_value(r); }
    std::promise<Common::Error> result;
  } parked_handler;
  RecordingConsumer parked;
  std::shared_ptr<Async::Job> job = queue.Read(parked, parked_handler);
  ASSERT_NE(job, nullptr);
  RecordingConsumer second;
  EXPECT_EQ(DmlTest::RunSync([&](Async::ActionHandler& h) { return queue.Read(second, h); }).GetCode(),
            Async::kErrorNoResult);
  queue.Consume(Created(Obj(3, 3)));
  EXPECT_FALSE(parked_handler.result.get_future().get());
  EXPECT_EQ(parked.Log(), (std::vector<std::string>{"C3"}));
}

TEST(StartAsyncConsumer, RunsEveryMessageAndStopsStartingAfterAFailure) {
  struct Target : Dml::AsyncConsumer {
    std::shared_ptr<Async::Job> Consume(const Message& m, Async::ActionHandler& h) override {
      ++calls;
      if (NumberOf(m.after.get()) == 2) return Async::CompleteWithResult(Common::Error::Create(1, 0xFC0042), h);
      return Async::CompleteWithSuccess(h);
    }
    int calls = 0;
  };
  Dml::MessageRetranslator none;
  auto target = std::make_shared<Target>();
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return Dml::StartAsyncConsumer(none, target, h); }));
  EXPECT_EQ(target->calls, 0);

  Dml::MessageRetranslator three;
  for (uint32_t n : {1, 2, 3}) three.Consume(Created(Obj(n)));
  EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return Dml::StartAsyncConsumer(three, target, h); })
                  .HasCode(0xFC0042));
  EXPECT_EQ(target->calls, 2);
}

}  // namespace
