// A small stand-in for the process-wide execution service: tasks and deliveries run on threads of
// their own, the fork metronome is ticked by hand, and one thread environment kind (an int per
// thread) is captured. Installed as Service::Instance() while it lives.
#ifndef VELRUN_TESTS_ASYNC_FAKE_SERVICE_H_
#define VELRUN_TESTS_ASYNC_FAKE_SERVICE_H_

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "async/action.h"
#include "async/errors.h"
#include "async/metronome.h"
#include "async/service.h"
#include "async/sync_callback.h"

namespace AsyncTest {

// The one environment kind of the fake: an int per thread.
inline thread_local int t_environment = 0;

class IntEnvironment : public Async::ThreadEnvironment {
 public:
  explicit IntEnvironment(int value) : value_(value) {}
  void Apply() override { t_environment = value_; }
  void Revoke() override { t_environment = 0; }
  void Restore() override { t_environment = value_; }
  std::shared_ptr<Async::ThreadEnvironment> Clone() override {
    return std::make_shared<IntEnvironment>(t_environment);
  }

 private:
  int value_;
};

class IntAccessor : public Async::ThreadEnvironmentAccessor {
 public:
  std::shared_ptr<Async::ThreadEnvironment> Capture() override {
    return std::make_shared<IntEnvironment>(t_environment);
  }
};

class FakeService : public Async::Service, public Async::MetronomeProvider, public Async::ThreadEnvironmentAccessor {
 public:
  FakeService() { Async::Detail::SetServiceOverride(this); }
  ~FakeService() override {
    Async::Detail::SetServiceOverride(nullptr);
    JoinAll();
  }

  // Waits for every task thread started so far.
  void JoinAll() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

  uint32_t TaskCount() const { return tasks_.load(); }
  Async::Detail::ManualMetronome& ForkMetronome() { return metronome_.manual; }
  // The next `count` waits for a tick see one that came while they registered: they complete
  // inside the wait's start.
  void TickDuringNextWaits(uint32_t count) { metronome_.at_start.store(count); }
  uint32_t LastMetronomePeriod() const { return period_.load(); }

  class TaskJob : public Async::BaseJob {
   public:
    explicit TaskJob(Async::Work& work) : work_(work) {}
    void Cancel() override { work_.Cancel(); }

   private:
    Async::Work& work_;
  };

  std::shared_ptr<Async::Job> RunTask(Async::Work& work, Async::ActionHandler& handler) override {
    tasks_.fetch_add(1);
    auto job = std::make_shared<TaskJob>(work);
    Spawn([&work, &handler] { handler.OnCompletion(work.Run()); });
    return job;
  }
  void RegisterThreadEnvironment(std::unique_ptr<Async::ThreadEnvironmentAccessor>) override { std::abort(); }
  std::shared_ptr<Async::ThreadEnvironment> CaptureThreadEnvironment() override { return Capture(); }
  Async::ThreadEnvironmentAccessor& GetThreadEnvironmentAccessor() override { return *this; }
  void DeliverCompletion(Async::ActionHandler& handler, Common::Error result,
                         std::shared_ptr<Async::ThreadEnvironment> environment) override {
    Spawn([&handler, result, environment] {
      Async::ThreadEnvironmentScope scope(environment);
      handler.OnCompletion(result);
    });
  }
  Async::TimeoutService& GetTimeoutService() override { std::abort(); }
  Async::ExecutionService& GetExecutionService() override { std::abort(); }
  Async::StackService& GetStackService() override { std::abort(); }
  Async::ObserverRegistry& GetObserverRegistry() override { std::abort(); }
  Async::SynchronizationCallbackStorage& GetSynchronizationCallbackStorage() override { return storage_; }
  Async::MetronomeProvider& GetMetronomeProvider() override { return *this; }

  Async::Metronome& GetMetronome(uint32_t period_ms) override {
    period_.store(period_ms);
    metronome_requests_.fetch_add(1);
    return metronome_;
  }
  uint32_t MetronomeRequests() const { return metronome_requests_.load(); }

  std::shared_ptr<Async::ThreadEnvironment> Capture() override {
    return std::make_shared<IntEnvironment>(t_environment);
  }

 private:
  template <class F>
  void Spawn(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back(std::move(f));
  }

  Async::TlsSynchronizationCallbackStorage storage_;
  struct ForkMetronomeDouble : Async::Metronome {
    std::shared_ptr<Async::Job> WaitTick(Async::ActionHandler& handler) override {
      uint32_t left = at_start.load();
      while (left > 0 && !at_start.compare_exchange_weak(left, left - 1)) {
      }
      return left > 0 ? Async::CompleteWithSuccess(handler) : manual.WaitTick(handler);
    }
    Async::Detail::ManualMetronome manual;
    std::atomic<uint32_t> at_start{0};
  };

  ForkMetronomeDouble metronome_;
  std::atomic<uint32_t> tasks_{0};
  std::atomic<uint32_t> period_{0};
  std::atomic<uint32_t> metronome_requests_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Records one completion; waits for it with a time-out.
class RecordingHandler : public Async::ActionHandler {
 public:
  // The count moves last, after the lock is let go: a waiter that sees it may destroy the handler.
  void OnCompletion(Common::Error result) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = result;
      thread_ = std::this_thread::get_id();
    }
    count_.fetch_add(1);
  }
  int Count() const { return count_.load(); }
  Common::Error Result() {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }
  // True when at least `n` completions arrived within 10 s.
  bool WaitFor(int n = 1) {
    for (int i = 0; i < 10000 && count_.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return count_.load() >= n;
  }

 private:
  std::mutex mutex_;
  std::atomic<int> count_{0};
  Common::Error result_;
  std::thread::id thread_;
};

}  // namespace AsyncTest

#endif  // VELRUN_TESTS_ASYNC_FAKE_SERVICE_H_
