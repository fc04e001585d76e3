#include "async/asynchronizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/semaphore.h"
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

// A lazy barrier over a reader that stays open: the test consumes through `consumer` and ends the
// read through `read_done`.
std::shared_ptr<Async::Job> StartLazyBarrier(Async::ActionHandler& handler, Async::ActionConsumer*& consumer,
                                             Async::ActionHandler*& read_done) {
  return Async::AsynchronizerImpl::MakeLazyBarrierAsynchronizer(
      std::make_unique<ScriptedReader>([&consumer, &read_done](Async::ActionConsumer& c, Async::ActionHandler& h) {
        consumer = &c;
        read_done = &h;
        return std::make_shared<AsyncTest::ScriptedJob>();
      }),
      handler);
}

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
  std::shared_ptr<Async::Job> job = StartLazyBarrier(handler, consumer, read_done);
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

// Readers may consume from several threads at once: every action runs under the one barrier job
// (made by whichever consume comes first), and the job ends once, after all of them.
TEST(Asynchronizer, ConcurrentConsumesShareOneBarrier) {
  for (auto make : {Async::AsynchronizerImpl::MakeLazyBarrierAsynchronizer,
                    Async::AsynchronizerImpl::MakeSequenceAsynchronizer}) {
    std::atomic<int> executed{0}, refused{0};
    RecordingHandler handler;
    std::shared_ptr<Async::Job> job = make(
        std::make_unique<ScriptedReader>([&](Async::ActionConsumer& consumer, Async::ActionHandler& h) {
          std::vector<std::thread> readers;
          for (int t = 0; t < 8; ++t) {
            readers.emplace_back([&] {
              for (int i = 0; i < 200; ++i) {
                Common::Error result = consumer.Consume(Async::ActionAdaptor::Make([&](Async::ActionHandler& done) {
                  executed.fetch_add(1);
                  return Async::CompleteWithSuccess(done);
                }));
                if (result) refused.fetch_add(1);
              }
            });
          }
          for (auto& reader : readers) reader.join();
          return Async::CompleteWithSuccess(h);
        }),
        handler);
    ASSERT_EQ(handler.Count(), 1);
    EXPECT_TRUE(handler.Result().IsEmpty());
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(executed.load(), 1600);
  }
}

// An action that the barrier refuses (a failure is recorded, another action still runs) is
// answered with that failure, not with a success that would hide the dropped action.
TEST(Asynchronizer, AConsumeThatDropsItsActionSaysWhy) {
  Async::ActionConsumer* consumer = nullptr;
  Async::ActionHandler* read_done = nullptr;
  Async::ActionHandler* stubborn = nullptr;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = StartLazyBarrier(handler, consumer, read_done);
  Async::ActionHandler* failing = nullptr;
  for (Async::ActionHandler** slot : {&stubborn, &failing}) {
    auto pending = std::make_unique<AsyncTest::ScriptedAction>();
    pending->script = [slot](Async::ActionHandler& h) {
      *slot = &h;
      return std::make_shared<AsyncTest::ScriptedJob>();  // its cancel does nothing
    };
    EXPECT_TRUE(consumer->Consume(std::move(pending)).IsEmpty());
  }
  failing->OnCompletion(Common::Error::Create(1, 0x00AB0001));  // recorded; `stubborn` runs on
  int ran = 0;
  const Common::Error dropped = consumer->Consume(Async::ActionAdaptor::Make([&](Async::ActionHandler& h) {
    ++ran;
    return Async::CompleteWithSuccess(h);
  }));
  EXPECT_FALSE(dropped.IsEmpty()) << "refused while another action still runs";
  EXPECT_EQ(ran, 0);
  stubborn->OnCompletion(Common::Error());
  read_done->OnCompletion(Common::Error());
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().HasCode(0x00AB0001));
}

}  // namespace
