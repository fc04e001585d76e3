// The loop of composite store writes over scripted components: completions inside the call, on
// other threads racing the call's return, cancellation in flight, and a caller that drops the job.
#include "dml/stores/composite_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "async/errors.h"
#include "async/semaphore.h"
#include "dml/stores/composite_store.h"
#include "dml/stores/modification_results.h"
#include "por/util/copy_unit.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/null_transaction.h"
#include "support/busy_pause.h"

namespace {

using Por::Testing::F;
using Por::Testing::UnitPtr;

enum class Completion { kInline, kOtherThread, kOnCancel };

// Threads started by scripted components; joined by their owner.
struct Threads {
  ~Threads() { JoinAll(); }
  void Add(std::thread thread) {
    std::lock_guard<std::mutex> lock(mutex);
    threads.push_back(std::move(thread));
  }
  void JoinAll() {
    std::vector<std::thread> joining;
    {
      std::lock_guard<std::mutex> lock(mutex);
      joining.swap(threads);
    }
    for (std::thread& thread : joining) thread.join();
  }
  std::mutex mutex;
  std::vector<std::thread> threads;
};

// A call in progress: it answers (reports, then succeeds) or is cancelled, whichever comes first.
class PendingJob final : public Async::BaseJob {
 public:
  PendingJob(Async::ActionHandler& handler, std::function<void()> report)
      : handler_(handler), report_(std::move(report)) {}
  void Answer() {
    if (done_.exchange(true)) return;
    report_();
    handler_.OnCompletion(Common::Error());
  }
  void Cancel() override {
    if (done_.exchange(true)) return;
    inside_cancel = true;
    handler_.OnCompletion(Async::MakeCancelledError(0x51));
    inside_cancel = false;
  }
  // Whether this thread is completing a call from inside its Cancel.
  static thread_local bool inside_cancel;

 private:
  Async::ActionHandler& handler_;
  const std::function<void()> report_;
  std::atomic<bool> done_{false};
};

thread_local bool PendingJob::inside_cancel = false;

// Every create answers as scripted; `takes` reports the object stored.
class ScriptedTransaction final : public DmlTest::NullTransaction {
 public:
  ScriptedTransaction(Completion completion, bool takes, Threads& threads, std::atomic<int>& calls)
      : completion_(completion), takes_(takes), threads_(threads), calls_(calls) {}

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const Dml::ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    calls_.fetch_add(1, std::memory_order_relaxed);
    auto job = std::make_shared<PendingJob>(handler, [this, &object, result] {
      Dml::ObjectPtr after = takes_ ? Dml::ObjectPtr(Por::Util::CopyUnitShared(object, F())) : nullptr;
      Dml::NotifyModification(result, nullptr, after);
    });
    switch (completion_) {
      case Completion::kInline:
        job->Answer();
        return nullptr;
      case Completion::kOtherThread:
        threads_.Add(std::thread([job] { job->Answer(); }));
        return job;
      case Completion::kOnCancel:
        return job;
    }
    return nullptr;
  }

 private:
  const Completion completion_;
  const bool takes_;
  Threads& threads_;
  std::atomic<int>& calls_;
};

class Recorder final : public Dml::StoreModificationResult {
 public:
  void SetBefore(const Dml::ObjectPtr&) override {}
  void SetAfter(const Dml::ObjectPtr& object) override {
    after = object;
    reports.fetch_add(1);
  }
  Dml::ObjectPtr after;
  std::atomic<int> reports{0};
};

// Counts completions; Wait blocks until the first.
class CountingHandler final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = std::move(result);
      ++count_;
      inside_cancel = PendingJob::inside_cancel;
    }
    done_.notify_all();
  }
  Common::Error Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return count_ > 0; });
    return result_;
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  bool inside_cancel = false;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  Common::Error result_;
  int count_ = 0;
};

class CompositeLoopTest : public ::testing::Test {
 protected:
  // A composite transaction over scripted components (the store itself is never asked).
  std::unique_ptr<Dml::CompositeObjectStore::Transaction> Compose(const std::vector<Completion>& completions,
                                                                  size_t taker) {
    auto transaction = std::make_unique<Dml::CompositeObjectStore::Transaction>(store_, completions.size());
    for (size_t i = 0; i < completions.size(); ++i) {
      transaction->Entries()[i] = std::make_shared<ScriptedTransaction>(completions[i], i == taker, threads_, calls_);
    }
    return transaction;
  }

  Dml::CompositeObjectStore store_{Dml::ComponentList(), F()};
  Threads threads_;
  std::atomic<int> calls_{0};
  UnitPtr object_ = DmlTest::KeyedObject(1);
};

TEST_F(CompositeLoopTest, ManyComponentsCompletingInsideTheirCallsKeepTheStackFlat) {
  // Recursion per component would overflow the stack long before the last one.
  constexpr size_t kComponents = 200000;
  auto t = Compose(std::vector<Completion>(kComponents, Completion::kInline), kComponents - 1);
  auto result = std::make_shared<Recorder>();
  CountingHandler handler;
  EXPECT_EQ(t->CreateObject(*object_, result, handler), nullptr);  // ended inside the call
  EXPECT_EQ(handler.Count(), 1);
  EXPECT_FALSE(handler.Wait());
  EXPECT_EQ(calls_.load(), static_cast<int>(kComponents));
  EXPECT_NE(result->after, nullptr);
  EXPECT_EQ(result->reports.load(), 1);
}

TEST_F(CompositeLoopTest, CompletionsOnOtherThreadsRaceTheReturnOfTheCall) {
  // Every create delivers once, whichever of the completion and the call's return comes first.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<Completion> completions;
    for (int i = 0; i < 4; ++i) completions.push_back(random() % 2 ? Completion::kOtherThread : Completion::kInline);
    auto t = Compose(completions, 2);
    auto result = std::make_shared<Recorder>();
    CountingHandler handler;
    t->CreateObject(*object_, result, handler).reset();  // the loop keeps itself alive
    ASSERT_FALSE(handler.Wait());
    threads_.JoinAll();
    EXPECT_EQ(handler.Count(), 1);
    EXPECT_EQ(result->reports.load(), 1);
    EXPECT_NE(result->after, nullptr);
  }
  EXPECT_EQ(calls_.load(), 300 * 3);  // the fourth is never asked
}

TEST_F(CompositeLoopTest, CancelReachesTheCallInProgressAndNoLaterComponentIsAsked) {
  auto t = Compose({Completion::kOnCancel, Completion::kInline}, 1);
  CountingHandler handler;
  std::shared_ptr<Async::Job> job = t->CreateObject(*object_, nullptr, handler);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(handler.Count(), 0);
  job->Cancel();
  EXPECT_TRUE(Async::IsCancelled(handler.Wait()));
  EXPECT_EQ(handler.Count(), 1);
  EXPECT_FALSE(handler.inside_cancel);  // the loop went on after the component's Cancel returned
  EXPECT_EQ(calls_.load(), 1);
  job->Cancel();  // after the end: nothing
  EXPECT_EQ(handler.Count(), 1);
}

TEST_F(CompositeLoopTest, CancelsFromAnotherThreadWhileComponentsCompleteOnThreads) {
  // Under ThreadSanitizer: the cancel, the completions and the hand-off meet at random moments;
  // each create ends once, done or cancelled.
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    auto t = Compose({Completion::kOtherThread, Completion::kInline, Completion::kOtherThread}, 2);
    auto result = std::make_shared<Recorder>();
    CountingHandler handler;
    std::shared_ptr<Async::Job> job = t->CreateObject(*object_, result, handler);
    std::thread canceller([job, delay = random() % 50] {
      velrun_test::BusyPause(delay);
      if (job != nullptr) job->Cancel();
    });
    job.reset();
    const Common::Error error = handler.Wait();
    canceller.join();
    threads_.JoinAll();
    EXPECT_EQ(handler.Count(), 1);
    if (error) {
      EXPECT_TRUE(Async::IsCancelled(error));
    } else {
      EXPECT_NE(result->after, nullptr);
    }
  }
}

}  // namespace
