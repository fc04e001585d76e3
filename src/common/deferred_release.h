// Common::DeferredReleaseService: keeps the owners of threads alive until those threads have ended.
//
// Threads are started through the service on its private worker pool (under the caller's
// identity). When the owner gives up, it hands itself over together with its thread; the service
// keeps both and releases them (the accessor first, then the owner) on another thread once the
// thread has finished: a poller thread, started with the first hand-back, works the queue every
// 30 ms while it holds entries and sleeps while it is empty (a start no longer works the queue
// itself: it waited up to 60 ms for each handed-back thread still running). A hand-back wakes it at
// once: a worker goes back to the pool only once its owner went. Shutdown has the poller work the
// queue until every handed-back thread has ended.
#ifndef VELRUN_COMMON_DEFERRED_RELEASE_H_
#define VELRUN_COMMON_DEFERRED_RELEASE_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "common/sync.h"
#include "common/thread.h"
#include "common/thread_pool.h"

namespace Common {

// StartThread after shutdown began.
constexpr uint32_t kErrorDeferredReleaseStopped = 0xAF001D;
// StartThread whose worker did not come up.
constexpr uint32_t kErrorDeferredReleaseNoThread = 0xAF001E;

class DeferredReleaseService : public NonCopyable {
 public:
  // The process-wide service, created on first use and never destroyed: a process that ends
  // without Shutdown leaves its threads to the end of the process, and nothing waits at exit.
  static DeferredReleaseService& Instance();

  DeferredReleaseService();
  // Shuts the service down (waits like Shutdown) unless that happened already.
  ~DeferredReleaseService() override;

  // Starts `function(argument)` on the private pool. Throws 0xAF001D after shutdown began,
  // 0xAF001E when no worker came up, or the pool's error 7.
  ThreadAccessorPtr StartThread(ThreadFunction function, void* argument, int level);
  // Takes the owner's thread accessor and keeps {accessor, owner} until the thread has ended. An
  // owner without an accessor is released at once. Only a thread that this service started, handed
  // back the first time, ends its part of the busy count.
  void ReleaseWhenFinished(std::shared_ptr<ThreadOwner> owner);
  // Refuses new threads, waits until every started thread was handed back and has ended, then
  // ends the private pool. A second call returns at once.
  void Shutdown();
  // Releases the queued entries whose threads have finished (waiting up to 60 ms for each); an
  // entry of the calling thread is kept without waiting.
  void ProcessQueue();

  // Handed-back entries not yet released, those a ProcessQueue holds included.
  size_t QueueLength();
  // Threads started and not yet handed back.
  uint32_t BusyCount();
  // Threads started since the service was made, each counted before it runs (a start that fails
  // is taken back).
  uint64_t StartedCount();

 private:
  class StartedThread;
  struct Entry {
    ThreadAccessorPtr accessor;
    std::shared_ptr<ThreadOwner> owner;
  };
  class Poller;

  static void Release(Entry& entry);
  void StartPoller();
  void WakePoller();
  void StopPoller();
  bool MarkStopped();
  void FinishShutdown();

  CriticalSection service_lock_;  // the poller's creation and stop
  std::atomic<Poller*> poller_{nullptr};
  CriticalSection queue_lock_;  // the queue, the busy count and the stopped flag
  std::deque<Entry> queue_;
  size_t in_hand_ = 0;  // entries a ProcessQueue took out of the queue and has not put back or released
  uint32_t busy_ = 0;
  uint64_t started_ = 0;
  Event idle_{true, true};  // set while busy_ is 0
  bool stopped_ = false;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace Common

#endif  // VELRUN_COMMON_DEFERRED_RELEASE_H_
