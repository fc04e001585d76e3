#include "async/asynchronizer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "async/errors.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

class ScriptedReader : public Async::ActionReader {
 public:
  using Script = std::function<std::shared_ptr<Async::Job>(Async::ActionConsumer&, Async::ActionHandler&)>;
  explicit ScriptedReader(Script script) : script_(std::move(script)) {}
  std::shared_ptr<Async::Job> Read(Async::ActionConsumer& consumer, Async::ActionHandler& handler) override {
    return script_(consumer, handler);
  }

 private:
  Script script_;
};

// Consumed actions that stay running until completed by hand; a cancel completes them.
struct Actions {
  std::vector<Async::ActionHandler*> running;
  std::vector<int> cancels = std::vector<int>(8, 0);
  int started = 0;

  std::unique_ptr<Async::Action> Make(int index) {
    auto action = std::make_unique<AsyncTest::ScriptedAction>();
    action->script = [this, index](Async::ActionHandler& h) {
      ++started;
      running.resize(std::max<size_t>(running.size(), index + 1));
      running[index] = &h;
      auto job = std::make_shared<AsyncTest::ScriptedJob>();
      job->on_cancel = [this, index, &h] {
        ++cancels[index];
        h.OnCompletion(Async::GetCancelledError());
      };
      return job;
    };
    return action;
  }
};

TEST(Asynchronizer, EmptyStreamSucceeds) {
  for (auto make : {Async::AsynchronizerImpl::MakeLazyBarrierAsynchronizer,
                    Async::AsynchronizerImpl::MakeSequenceAsynchronizer}) {
    RecordingHandler handler;
    std::shared_ptr<Async::Job> job = make(std::make_unique<ScriptedReader>([](Async::ActionConsumer&, Async::ActionHandler& h) {
      return Async::CompleteWithSuccess(h);
    }), handler);
    ASSERT_EQ(handler.Count(), 1);
    EXPECT_TRUE(handler.Result().IsEmpty());
    EXPECT_EQ(job->Describe().text, u"ASYNC: Consume and perform action dispatching job.");
  }
}

TEST(Asynchronizer, FirstFailureClosesTheStreamAndCancelsTheRest) {
  Actions actions;
  Async::ActionConsumer* consumer = nullptr;
  Async::ActionHandler* read_done = nullptr;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = Async::AsynchronizerImpl::MakeLazyBarrierAsynchronizer(
      std::make_unique<ScriptedReader>([&](Async::ActionConsumer& c, Async::ActionHandler& h) {
        consumer = &c;
        read_done = &h;
        return std::make_shared<AsyncTest::ScriptedJob>();
      }),
      handler);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(consumer->Consume(actions.Make(i)).IsEmpty());
  EXPECT_EQ(actions.started, 3);  // side by side
  actions.running[1]->OnCompletion(Common::Error::Create(1, 0x00AB0001));
  EXPECT_EQ(actions.cancels[0], 1);
  EXPECT_EQ(actions.cancels[2], 1);
  // The barrier refuses the next action with the recorded failure, which closes the stream.
  EXPECT_TRUE(consumer->Consume(actions.Make(3)).HasCode(0x00AB0001));
  const Common::Error refused = consumer->Consume(actions.Make(4));
  EXPECT_EQ(refused.GetCode(), Async::kErrorAsynchronizerClosed);
  EXPECT_EQ(refused.GetLineTag(), 0x41D8D749260E2762ULL);
  EXPECT_EQ(actions.started, 3);
  EXPECT_EQ(handler.Count(), 0);  // the reader has not finished yet
  read_done->OnCompletion(Common::Error());
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().HasCode(0x00AB0001));
}

TEST(Asynchronizer, SequenceKindRunsOneAtATimeInOrder) {
  Actions actions;
  Async::ActionConsumer* consumer = nullptr;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = Async::AsynchronizerImpl::MakeSequenceAsynchronizer(
      std::make_unique<ScriptedReader>([&](Async::ActionConsumer& c, Async::ActionHandler& h) {
        consumer = &c;
        c.Consume(actions.Make(0));
        c.Consume(actions.Make(1));
        return Async::CompleteWithSuccess(h);
      }),
      handler);
  EXPECT_EQ(actions.started, 1);
  actions.running[0]->OnCompletion(Common::Error());
  EXPECT_EQ(actions.started, 2);
  EXPECT_EQ(handler.Count(), 0);
  actions.running[1]->OnCompletion(Common::Error());
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
}

TEST(Asynchronizer, FailingReadCancelsTheRunningActionsAndIsTheResult) {
  Actions actions;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = Async::AsynchronizerImpl::MakeLazyBarrierAsynchronizer(
      std::make_unique<ScriptedReader>([&](Async::ActionConsumer& c, Async::ActionHandler& h) {
        c.Consume(actions.Make(0));
        return Async::CompleteWithResult(Common::Error::Create(1, 0x00AB0002), h);
      }),
      handler);
  EXPECT_EQ(actions.cancels[0], 1);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().HasCode(0x00AB0002));
}

}  // namespace
