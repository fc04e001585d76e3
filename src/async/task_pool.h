// Task pools: run thread tasks on pooled worker threads, one registered job per task, so that the
// owner can cancel every running task and wait for them at shutdown. Every task takes a worker at
// once: there is no queue and no limit on tasks running together.
#ifndef VELRUN_ASYNC_TASK_POOL_H_
#define VELRUN_ASYNC_TASK_POOL_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "async/action.h"
#include "async/job_registry.h"
#include "async/service.h"
#include "async/stack.h"
#include "common/thread.h"
#include "common/thread_pool.h"

namespace Async {

// What a task pool runs; always held by a shared pointer.
class ThreadTask : public Common::NonCopyable {
 public:
  virtual void Run() = 0;
  virtual void Cancel() = 0;
};

// Decides exactly once whether a queued task starts or is cancelled: idle -> started,
// idle -> cancelled, started -> cancelled.
class CancellationControl : public Common::NonCopyable {
 public:
  enum State : int32_t { kIdle = 0, kStarted = 1, kCancelled = 2 };

  // On the worker: runs OnStart unless cancelled first.
  void Start();
  // From any thread: OnCancelIdle before the start, OnCancelStarted after it, else nothing.
  void Cancel();

 protected:
  virtual void OnStart() = 0;
  virtual void OnCancelStarted() = 0;
  virtual void OnCancelIdle() = 0;

 private:
  bool Move(int32_t from, int32_t to);

  std::atomic<int32_t> state_{kIdle};
};

// The handle on the foundation's worker pool: a private pool of the execution service.
class SystemThreadPool : public Common::NonCopyable {
 public:
  // A worker running `callback(data)` at the normal priority; throws Common::Error 7 when none can
  // be had.
  Common::ThreadAccessorPtr Start(Common::ThreadFunction callback, void* data);

 private:
  Common::WorkerPool pool_;
};

namespace Detail {

// Where and in which environment a finished task is reported.
struct CompletionRecord {
  ActionHandler* handler;
  std::shared_ptr<ThreadEnvironment> environment;
};

class ThreadPool : public Common::NonCopyable {
 public:
  ThreadPool(SystemThreadPool& system, ThreadEnvironmentAccessor& accessor, StackService& stacks,
             ObserverRegistry& observers);
  // Cancels the tasks still running and waits for them, also after an earlier shutdown.
  ~ThreadPool() override;

  // Runs `task` on a worker inside the calling thread's environment; `handler` receives the run's
  // result once, inside a second snapshot of that environment.
  std::shared_ptr<Job> Execute(std::shared_ptr<ThreadTask> task, ActionHandler& handler);
  std::shared_ptr<Job> ExecuteInEnvironment(std::shared_ptr<ThreadTask> task,
                                            std::shared_ptr<ThreadEnvironment> environment, ActionHandler& handler);
  // An action whose Execute is ExecuteInEnvironment with the handler it is given.
  std::unique_ptr<Action> MakeAction(std::shared_ptr<ThreadTask> task, std::shared_ptr<ThreadEnvironment> environment);
  // Hard: every task not yet started completes with the cancellation, running ones are cancelled.
  std::shared_ptr<Job> Shutdown(ActionHandler& handler, bool hard) { return registry_.Shutdown(handler, hard); }
  Common::Error ShutdownSync(bool hard) { return registry_.ShutdownSync(hard); }

  uint32_t GetRunningCount() const { return running_.load(std::memory_order_relaxed); }
  uint32_t GetHighestCount() const { return highest_.load(std::memory_order_relaxed); }

 private:
  class ConcurrencyTracker;

  SystemThreadPool& system_;
  CommonDescriptiveEntity entity_;
  JobRegistry<CompletionRecord> registry_;
  ThreadEnvironmentAccessor& accessor_;
  StackService& stacks_;
  ObserverRegistry& observers_;
  std::atomic<uint32_t> running_{0};
  std::atomic<uint32_t> highest_{0};
};

}  // namespace Detail
}  // namespace Async

#endif  // VELRUN_ASYNC_TASK_POOL_H_
