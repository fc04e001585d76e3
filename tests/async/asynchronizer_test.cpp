#include "async/asynchronizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/job_control.h"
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

// A cancel of the sequence kind ends the running action and the waiting ones, and starts none of
// those that waited (each would be a request sent only to be cancelled).
TEST(Asynchronizer, CancelOfTheSequenceKindStartsNoWaitingAction) {
  Actions actions;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = Async::AsynchronizerImpl::MakeSequenceAsynchronizer(
      std::make_unique<ScriptedReader>([&](Async::ActionConsumer& c, Async::ActionHandler& h) {
        for (int i = 0; i < 4; ++i) c.Consume(actions.Make(i));
        return Async::CompleteWithSuccess(h);
      }),
      handler);
  EXPECT_EQ(actions.started, 1);
  job->Cancel();
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(handler.Result()));
  EXPECT_EQ(actions.started, 1);
  EXPECT_EQ(actions.cancels[0], 1);
}

std::atomic<int> g_control_moves{0};
void CountControlMove(Async::JobControl*, int32_t, int32_t) { g_control_moves.fetch_add(1); }

// A sequence whose reader runs far ahead of its actions (a report delivered at once, then one
// request per object): the waiting actions are held as they came, with no job of their own, and a
// cancel drops them all at once, before the running one has ended, starting none of them; its work
// does not grow with their number. A later hand-over is refused.
TEST(Asynchronizer, CancelOfTheSequenceKindDropsItsManyWaitingActionsAtOnce) {
  constexpr int kCount = 20000;
  constexpr int kFewMoves = 100;  // of every job's state machine, however many actions wait
  Async::JobControl::SetMoveObserver(&CountControlMove);
  struct Unobserve {
    ~Unobserve() { Async::JobControl::SetMoveObserver(nullptr); }
  } unobserve;
  int consume_moves = 0;
  auto alive = std::make_shared<std::atomic<int>>(0);
  int started = 0;
  Async::ActionHandler* running = nullptr;
  int running_cancels = 0;
  Async::ActionConsumer* consumer = nullptr;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = Async::AsynchronizerImpl::MakeSequenceAsynchronizer(
      std::make_unique<ScriptedReader>([&](Async::ActionConsumer& c, Async::ActionHandler& h) {
        consumer = &c;
        for (int i = 0; i < kCount; ++i) {
          if (i == 1) g_control_moves.store(0);
          std::shared_ptr<int> token(new int(i), [alive](int* p) {
            alive->fetch_sub(1);
            delete p;
          });
          alive->fetch_add(1);
          EXPECT_TRUE(c.Consume(Async::ActionAdaptor::Make([&, token](Async::ActionHandler& done) {
                         ++started;
                         running = &done;
                         auto pending = std::make_shared<AsyncTest::ScriptedJob>();
                         pending->on_cancel = [&] { ++running_cancels; };  // ends later, by hand
                         return std::shared_ptr<Async::Job>(pending);
                       })).IsEmpty());
        }
        consume_moves = g_control_moves.load();
        return Async::CompleteWithSuccess(h);
      }),
      handler);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(alive->load(), kCount);
  EXPECT_LT(consume_moves, kFewMoves) << "a waiting action runs no job";
  g_control_moves.store(0);
  job->Cancel();
  EXPECT_LT(g_control_moves.load(), kFewMoves) << "the cancel ends one job per waiting action";
  EXPECT_EQ(running_cancels, 1);
  EXPECT_EQ(alive->load(), 1) << "the waiting actions are dropped with the cancel";
  EXPECT_EQ(handler.Count(), 0) << "the running action has not ended yet";
  running->OnCompletion(Async::GetCancelledError());
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(handler.Result()));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(consumer->Consume(Async::ActionAdaptor::Make([&](Async::ActionHandler& h) {
                      ++started;
                      return Async::CompleteWithSuccess(h);
                    })).GetCode(),
            Async::kErrorAsynchronizerClosed);
  EXPECT_EQ(started, 1);
}

// The held actions run in order once the one running ends on another thread, each inside the
// environment of the thread that handed it over; a long run of them that complete in place loops
// instead of recursing. A failure drops the rest and refuses the next hand-over with it.
TEST(Asynchronizer, SequenceKindRunsItsHeldActionsInOrderEachInItsConsumersEnvironment) {
  AsyncTest::FakeService service;
  constexpr int kCount = 20000;
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    std::vector<int> order;
    std::vector<int> environments;
    Async::ActionHandler* first = nullptr;
    Async::ActionConsumer* consumer = nullptr;
    Async::ActionHandler* read_done = nullptr;
    RecordingHandler handler;
    std::shared_ptr<Async::Job> job = Async::AsynchronizerImpl::MakeSequenceAsynchronizer(
        std::make_unique<ScriptedReader>([&](Async::ActionConsumer& c, Async::ActionHandler& h) {
          consumer = &c;
          read_done = &h;
          return std::make_shared<AsyncTest::ScriptedJob>();
        }),
        handler);
    EXPECT_TRUE(consumer->Consume(Async::ActionAdaptor::Make([&](Async::ActionHandler& h) {
                  first = &h;
                  return std::make_shared<AsyncTest::ScriptedJob>();
                })).IsEmpty());
    for (int i = 0; i < kCount; ++i) {
      AsyncTest::t_environment = 1 + i % 7;
      EXPECT_TRUE(consumer->Consume(Async::ActionAdaptor::Make([&, i](Async::ActionHandler& h) {
                    order.push_back(i);
                    environments.push_back(AsyncTest::t_environment);
                    if (fail && i == kCount / 2) return Async::CompleteWithResult(Common::Error::Create(1, 0x00AB0003), h);
                    return Async::CompleteWithSuccess(h);
                  })).IsEmpty());
    }
    AsyncTest::t_environment = 0;
    std::thread([&] { first->OnCompletion(Common::Error()); }).join();
    const int ran = fail ? kCount / 2 + 1 : kCount;
    ASSERT_EQ(order.size(), static_cast<size_t>(ran));
    for (int i = 0; i < ran; ++i) {
      ASSERT_EQ(order[i], i);
      ASSERT_EQ(environments[i], 1 + i % 7);
    }
    if (fail) {
      EXPECT_TRUE(consumer->Consume(Async::ActionAdaptor::Make([&](Async::ActionHandler& h) {
                    order.push_back(-1);
                    return Async::CompleteWithSuccess(h);
                  })).HasCode(0x00AB0003));
      EXPECT_EQ(order.size(), static_cast<size_t>(ran));
    }
    EXPECT_EQ(handler.Count(), 0);
    read_done->OnCompletion(Common::Error());
    ASSERT_EQ(handler.Count(), 1);
    EXPECT_EQ(handler.Result().HasCode(0x00AB0003), fail);
    EXPECT_EQ(handler.Result().IsEmpty(), !fail);
  }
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

// One round of a stream fed on one thread while the read's end and a cancel come from another, at
// a random moment, as a report over a link delivers its objects while the script cancels. The
// consumed actions use an object that the job's completion frees (a report's per-object reader on
// the caller's stack); some complete inside their start, the others later on a worker, or through
// their cancel. The job must complete once, after every action it started has ended, and refuse
// every hand-over after the read's end without starting it.
class StreamRace {
 public:
  struct Target {
    std::atomic<int> used{0};
  };

  // An action's pending completion: taken once, by the worker or by the cancel.
  struct Pending {
    std::atomic<Async::ActionHandler*> handler{nullptr};
    Target* target = nullptr;
  };

  explicit StreamRace(uint32_t seed)
      : random_(seed), target_(std::make_unique<Target>()), target_used_(target_.get()) {}

  void Run(decltype(&Async::AsynchronizerImpl::MakeSequenceAsynchronizer) make) {
    worker_ = std::thread([this] { Work(); });
    Completion completion(*this);
    Async::ActionConsumer* consumer = nullptr;
    std::atomic<Async::ActionHandler*> read_done{nullptr};
    std::shared_ptr<Async::Job> job = make(
        std::make_unique<ScriptedReader>([&](Async::ActionConsumer& c, Async::ActionHandler& h) {
          consumer = &c;
          read_done.store(&h);
          auto read = std::make_shared<AsyncTest::ScriptedJob>();
          if (Draw(2) == 0) {  // this read honours a cancel
            read->on_cancel = [&read_done] {
              if (auto* handler = read_done.exchange(nullptr)) handler->OnCompletion(Async::GetCancelledError());
            };
          }
          return read;
        }),
        completion);
    const int count = 1 + Draw(60);
    const int delay_us = Draw(1500);
    const int order = Draw(3);
    std::thread feeder([&] {
      for (int i = 0; i < count; ++i) {
        const bool late = completed_.load();
        Common::Error result = consumer->Consume(MakeAction());
        if (late) {
          EXPECT_EQ(result.GetCode(), Async::kErrorAsynchronizerClosed);
        }
        if (Draw(4) == 0) std::this_thread::yield();
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    auto end_read = [&] {
      if (auto* handler = read_done.exchange(nullptr)) handler->OnCompletion(Common::Error());
    };
    if (order == 0) {
      end_read();
    } else if (order == 1) {
      end_read();
      job->Cancel();
    } else {
      job->Cancel();
      end_read();
    }
    feeder.join();
    end_read();  // when the feeding outlasted the delay
    for (int i = 0; i < 10000 && !completed_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(completed_.load());
    EXPECT_EQ(completions_.load(), 1);
    EXPECT_EQ(active_at_completion_.load(), 0);
    EXPECT_EQ(started_late_.load(), 0);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

 private:
  class Completion : public Async::ActionHandler {
   public:
    explicit Completion(StreamRace& race) : race_(race) {}
    void OnCompletion(Common::Error) override {
      race_.active_at_completion_.store(race_.active_.load());
      race_.target_.reset();  // what the actions use goes with the caller
      race_.completions_.fetch_add(1);
      race_.completed_.store(true);
    }

   private:
    StreamRace& race_;
  };

  int Draw(int n) {
    std::lock_guard<std::mutex> hold(random_lock_);
    return std::uniform_int_distribution<int>(0, n - 1)(random_);
  }

  // Uses the target, then completes inside its start, or later on the worker or by its cancel.
  std::unique_ptr<Async::Action> MakeAction() {
    auto action = std::make_unique<AsyncTest::ScriptedAction>();
    Target* target = target_used_;
    action->script = [this, target](Async::ActionHandler& h) -> std::shared_ptr<Async::Job> {
      if (completed_.load()) started_late_.fetch_add(1);
      active_.fetch_add(1);
      target->used.fetch_add(1);  // freed with the completion: ASan sees a late use
      if (Draw(3) == 0) {
        active_.fetch_sub(1);
        return Async::CompleteWithSuccess(h);
      }
      auto pending = std::make_shared<Pending>();
      pending->handler.store(&h);
      pending->target = target;
      auto job = std::make_shared<AsyncTest::ScriptedJob>();
      job->on_cancel = [this, pending] {
        if (auto* handler = pending->handler.exchange(nullptr)) {
          active_.fetch_sub(1);
          handler->OnCompletion(Async::GetCancelledError());
        }
      };
      {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(pending);
      }
      wake_.notify_one();
      return job;
    };
    return action;
  }

  void Work() {
    for (;;) {
      std::shared_ptr<Pending> pending;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        pending = std::move(queue_.front());
        queue_.pop_front();
      }
      if (auto* handler = pending->handler.exchange(nullptr)) {
        pending->target->used.fetch_add(1);
        active_.fetch_sub(1);
        handler->OnCompletion(Common::Error());
      }
    }
  }

  std::mutex random_lock_;
  std::mt19937 random_;
  std::unique_ptr<Target> target_;  // only the completion touches it
  Target* const target_used_;
  std::atomic<int> active_{0};
  std::atomic<int> active_at_completion_{-1};
  std::atomic<int> started_late_{0};
  std::atomic<int> completions_{0};
  std::atomic<bool> completed_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Pending>> queue_;
  bool stop_ = false;
  std::thread worker_;
};

TEST(Asynchronizer, CompletesAfterEveryActionItStartedAndRefusesLateHandOvers) {
  for (auto make : {Async::AsynchronizerImpl::MakeSequenceAsynchronizer,
                    Async::AsynchronizerImpl::MakeLazyBarrierAsynchronizer}) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
      SCOPED_TRACE(seed);
      StreamRace(seed).Run(make);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
