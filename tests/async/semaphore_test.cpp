#include "async/semaphore.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

// An action that stays running until completed by hand; records the environment it started in.
class Held : public Async::Action {
 public:
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
    handler_ = &handler;
    started = true;
    environment = AsyncTest::t_environment;
    return job;
  }
  void Complete(Common::Error result = Common::Error()) { handler_->OnCompletion(std::move(result)); }

  bool started = false;
  int environment = -1;
  std::shared_ptr<AsyncTest::ScriptedJob> job = std::make_shared<AsyncTest::ScriptedJob>();

 private:
  Async::ActionHandler* handler_ = nullptr;
};

// The semaphore owns (and destroys after the start) a forwarder; the test keeps the Held.
class Forward : public Async::Action {
 public:
  explicit Forward(Held& held) : held_(held) {}
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override { return held_.Execute(handler); }

 private:
  Held& held_;
};

std::deque<Held> g_held;

std::unique_ptr<Async::Action> Own(Held*& raw) {
  raw = &g_held.emplace_back();
  return std::make_unique<Forward>(*raw);
}

TEST(Semaphore, LimitOneRunsQueuedActionsInOrderAfterEachCompletion) {
  Async::Semaphore semaphore(1);
  Held *a, *b, *c;
  RecordingHandler ha, hb, hc;
  std::shared_ptr<Async::Job> job = semaphore.Execute(Own(a), ha);
  semaphore.Execute(Own(b), hb);
  semaphore.Execute(Own(c), hc);
  EXPECT_EQ(job->Describe().text, u"ASYNC: Action sequence pending action job.");
  EXPECT_TRUE(a->started);
  EXPECT_FALSE(b->started);
  a->Complete();
  EXPECT_EQ(ha.Count(), 1);
  EXPECT_TRUE(b->started);
  EXPECT_FALSE(c->started);
  b->Complete(Common::Error::Create(1, 0x00AB0001));
  EXPECT_EQ(hb.Result().GetCode(), 0x00AB0001u);  // arrived while Running: unchanged
  EXPECT_TRUE(c->started);
  c->Complete();
  EXPECT_EQ(hc.Count(), 1);
}

TEST(Semaphore, SynchronousQueuedActionsRunInALoopWithoutRecursion) {
  Async::Semaphore semaphore(1);
  Held* first;
  RecordingHandler hf;
  semaphore.Execute(Own(first), hf);
  int runs = 0;
  std::thread::id caller = std::this_thread::get_id(), ran_on;
  constexpr int kQueued = 100000;
  std::vector<std::unique_ptr<RecordingHandler>> handlers;
  for (int i = 0; i < kQueued; ++i) {
    auto action = std::make_unique<AsyncTest::ScriptedAction>();
    action->script = [&](Async::ActionHandler& h) {
      ++runs;
      ran_on = std::this_thread::get_id();
      return Async::CompleteWithSuccess(h);
    };
    handlers.push_back(std::make_unique<RecordingHandler>());
    semaphore.Execute(std::move(action), *handlers.back());
  }
  EXPECT_EQ(runs, 0);
  first->Complete();
  EXPECT_EQ(runs, kQueued);
  EXPECT_EQ(ran_on, caller);
  EXPECT_EQ(handlers.back()->Count(), 1);
}

TEST(Semaphore, LimitZeroStartsEverythingAtOnce) {
  Async::Semaphore semaphore(0);
  Held *a, *b, *c;
  RecordingHandler h;
  semaphore.Execute(Own(a), h);
  semaphore.Execute(Own(b), h);
  semaphore.Execute(Own(c), h);
  EXPECT_TRUE(a->started && b->started && c->started);
  a->Complete(), b->Complete(), c->Complete();
}

TEST(Semaphore, CancelledQueuedJobCompletesAtOnceAndIsSkipped) {
  Async::Semaphore semaphore(1);
  Held *a, *b, *c;
  RecordingHandler ha, hb, hc;
  std::shared_ptr<Async::Job> running = semaphore.Execute(Own(a), ha);
  std::shared_ptr<Async::Job> queued = semaphore.Execute(Own(b), hb);
  semaphore.Execute(Own(c), hc);
  queued->Cancel();
  ASSERT_EQ(hb.Count(), 1);
  EXPECT_TRUE(Async::IsCancelled(hb.Result()));
  EXPECT_EQ(hb.Result().GetLineTag(), 0xD7761D47EDEB3995ULL);
  running->Cancel();  // started: forwarded to the action's job
  EXPECT_EQ(a->job->cancels.load(), 1);
  a->Complete(Async::GetCancelledError());
  EXPECT_TRUE(c->started);
  EXPECT_EQ(hb.Count(), 1);
  c->Complete();
}

TEST(Semaphore, QueuedJobStartsInTheEnvironmentOfTheThreadThatExecutedIt) {
  AsyncTest::FakeService service;
  Async::Semaphore semaphore(1);
  Held *a, *b;
  RecordingHandler ha, hb;
  AsyncTest::t_environment = 5;
  semaphore.Execute(Own(a), ha);
  AsyncTest::t_environment = 7;
  semaphore.Execute(Own(b), hb);
  AsyncTest::t_environment = 0;
  std::thread([a] { a->Complete(); }).join();  // another thread, environment 0, starts b
  EXPECT_EQ(a->environment, 5);
  EXPECT_EQ(b->environment, 7);
  b->Complete();
}

TEST(Semaphore, BoundActionRunsUnderTheLimitOnce) {
  Async::Semaphore semaphore(1);
  Held *a, *b;
  RecordingHandler ha, hb, again;
  semaphore.Execute(Own(a), ha);
  std::unique_ptr<Async::Action> bound = semaphore.Bind(Own(b));
  bound->Execute(hb);
  EXPECT_FALSE(b->started);
  a->Complete();
  EXPECT_TRUE(b->started);
  b->Complete();
  bound->Execute(again);  // its inner action is gone: a clear error, not a crash
  ASSERT_EQ(again.Count(), 1);
  EXPECT_TRUE(again.Result().HasCode(Async::kErrorNoResult));
}

TEST(ActionAdaptor, CallsItsFunctionWithTheHandler) {
  RecordingHandler handler;
  std::unique_ptr<Async::Action> action =
      Async::ActionAdaptor::Make([](Async::ActionHandler& h) { return Async::CompleteWithSuccess(h); });
  EXPECT_EQ(action->Execute(handler), nullptr);
  EXPECT_EQ(handler.Count(), 1);
  EXPECT_THROW(Async::ActionAdaptor(nullptr).Execute(handler), std::bad_function_call);
}

// While a completion on another thread frees the slot, a new action must queue behind the ones
// already waiting, not start ahead of them.
TEST(Semaphore, LimitOneKeepsTheOrderOfExecuteWhileCompletionsComeFromAnotherThread) {
  constexpr int kActions = 20000;
  Async::Semaphore semaphore(1);
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Async::ActionHandler*> to_complete;
  std::vector<int> started;
  bool stop = false;
  std::thread completer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || !to_complete.empty(); });
      if (to_complete.empty()) return;
      Async::ActionHandler* handler = to_complete.front();
      to_complete.pop_front();
      lock.unlock();
      handler->OnCompletion(Common::Error());
      lock.lock();
    }
  });
  RecordingHandler handler;
  for (int i = 0; i < kActions; ++i) {
    semaphore.Execute(Async::ActionAdaptor::Make([&, i](Async::ActionHandler& h) {
                        std::lock_guard<std::mutex> lock(mutex);
                        started.push_back(i);
                        to_complete.push_back(&h);
                        wake.notify_one();
                        return std::shared_ptr<Async::Job>(std::make_shared<AsyncTest::ScriptedJob>());
                      }),
                      handler);
  }
  while (handler.Count() < kActions) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    wake.notify_one();
  }
  completer.join();
  ASSERT_EQ(started.size(), static_cast<size_t>(kActions));
  for (int i = 0; i < kActions; ++i) ASSERT_EQ(started[i], i);
}

}  // namespace
