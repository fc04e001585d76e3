// Synchronization callbacks: before a thread blocks in a synchronous wait it tells the callbacks on
// its chain, and each may move its pending work to another thread. Also the scope that installs a
// captured thread environment around a piece of code.
#ifndef VELRUN_ASYNC_SYNC_CALLBACK_H_
#define VELRUN_ASYNC_SYNC_CALLBACK_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/types.h"

namespace Async {

class ThreadEnvironment;

// One link of a thread's callback chain. While its hold is above 0 it is not notified; the
// notified count grows with every notification that reaches it, held or not.
class SynchronizationCallback : public Common::NonCopyable {
 public:
  virtual SynchronizationCallback* GetNext() { return next_; }
  virtual void SetNext(SynchronizationCallback* next) { next_ = next; }
  // True stops the notification from going further down the chain.
  virtual bool OnSynchronousWait(uint32_t value) = 0;

  int32_t GetHold() const { return hold_.load(std::memory_order_relaxed); }
  uint32_t GetNotifiedCount() const { return notified_.load(std::memory_order_relaxed); }

  // Changes the hold; when that releases a hold under which notifications arrived, replays one
  // notification with the value 0 from here down.
  void AdjustHold(int32_t delta);

  // Notifies this callback and, unless one stops it, the ones below.
  static void NotifyChain(SynchronizationCallback* top, uint32_t value);

 protected:
  // Notifies this callback alone (the metronome's tick, on another thread): counted, skipped while
  // held. Returns what OnSynchronousWait returned, false when held.
  bool NotifySelf(uint32_t value);

 private:
  SynchronizationCallback* next_ = nullptr;
  std::atomic<int32_t> hold_{0};
  std::atomic<uint32_t> notified_{0};
};

// The per-thread chains.
class SynchronizationCallbackStorage : public Common::NonCopyable {
 public:
  virtual SynchronizationCallback* Top() = 0;
  virtual void Push(SynchronizationCallback* callback) = 0;
  virtual SynchronizationCallback* Pop() = 0;
  virtual void NotifySynchronousWait(uint32_t value) = 0;
};

// The chains in one thread-local slot of its own.
class TlsSynchronizationCallbackStorage : public SynchronizationCallbackStorage {
 public:
  TlsSynchronizationCallbackStorage();
  ~TlsSynchronizationCallbackStorage() override;

  SynchronizationCallback* Top() override;
  void Push(SynchronizationCallback* callback) override;
  SynchronizationCallback* Pop() override;
  void NotifySynchronousWait(uint32_t value) override;

 private:
  void SetTop(SynchronizationCallback* callback);

  uint32_t slot_;
};

// The service's storage, or the module-wide one while the service is not available.
SynchronizationCallbackStorage& CurrentSynchronizationCallbackStorage();

namespace Detail {
SynchronizationCallbackStorage& DefaultSynchronizationCallbackStorage();
}  // namespace Detail

// Pushes itself on the calling thread's chain for its lifetime; scopes on one thread end in the
// reverse order of their start.
class ScopedSynchronizationCallback : public SynchronizationCallback {
 public:
  ScopedSynchronizationCallback();
  ~ScopedSynchronizationCallback() override;

 private:
  SynchronizationCallbackStorage& storage_;
};

// The announcement that the calling thread is about to block.
void BeforeSynchronousWait(uint32_t value);

// While it lives, the calling thread's top callback (if any) is held.
class SynchronizationSuppressor : public Common::NonCopyable {
 public:
  SynchronizationSuppressor();
  ~SynchronizationSuppressor() override;

 private:
  SynchronizationCallback* held_;
};

// Applies a captured environment for its lifetime and restores the thread's own state afterwards.
// An empty environment does nothing.
class ThreadEnvironmentScope : public Common::NonCopyable {
 public:
  explicit ThreadEnvironmentScope(std::shared_ptr<ThreadEnvironment> environment);
  ~ThreadEnvironmentScope() override;

 private:
  std::shared_ptr<ThreadEnvironment> environment_;
  std::shared_ptr<ThreadEnvironment> saved_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_SYNC_CALLBACK_H_
