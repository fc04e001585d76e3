#include "common/deferred_release.h"

#include <algorithm>
#include <atomic>

#include "common/error.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("common/deferred_release.cpp");

constexpr uint32_t kPollPeriod = 30;
constexpr uint32_t kEntryWait = 60;

}  // namespace

// The accessor of a thread this service started: it alone counts in the busy count, once, when
// it is handed back.
class DeferredReleaseService::StartedThread : public ThreadAccessor {
 public:
  StartedThread(DeferredReleaseService* service, ThreadAccessorPtr inner)
      : service_(service), inner_(std::move(inner)) {}

  bool TimedWait(uint32_t milliseconds) override { return inner_->TimedWait(milliseconds); }
  void Wait() override { inner_->Wait(); }
  void Terminate() override { inner_->Terminate(); }
  uint32_t GetThreadId() override { return inner_->GetThreadId(); }
  void SetPriority(int level) override { inner_->SetPriority(level); }
  int GetPriority() override { return inner_->GetPriority(); }
  int32_t GetResult() override { return inner_->GetResult(); }

  // True the first time it is handed back to the service that started it.
  bool TakeCount(DeferredReleaseService* service) {
    if (service != service_ || counted_out_) return false;
    counted_out_ = true;
    return true;
  }

 private:
  DeferredReleaseService* const service_;
  ThreadAccessorPtr inner_;
  bool counted_out_ = false;
};

// Works the queue every 30 ms while it holds entries, and sleeps while it is empty; once stopped it
// ends on an empty queue.
class DeferredReleaseService::Poller {
 public:
  explicit Poller(DeferredReleaseService* service) : service_(service), thread_(Loop, this) {}

  void Wake() { wake_.Set(); }

  // Returns once the queue was found empty after the stop.
  void Stop() {
    stop_.store(true);
    wake_.Set();
    thread_.Wait();
  }

 private:
  static int32_t Loop(void* raw) {
    auto* poller = static_cast<Poller*>(raw);
    for (;;) {
      if (poller->service_->QueueLength() != 0) {
        poller->wake_.TimedWait(kPollPeriod);
      } else if (poller->stop_.load()) {
        return 0;
      } else {
        poller->wake_.Wait();  // until an owner is handed back, or the stop
      }
      poller->service_->ProcessQueue();
    }
  }

  DeferredReleaseService* service_;
  std::atomic<bool> stop_{false};
  Event wake_{false, false};
  Thread thread_;  // last: the loop may run as soon as it exists
};

DeferredReleaseService& DeferredReleaseService::Instance() {
  static DeferredReleaseService* service = new DeferredReleaseService;
  return *service;
}

DeferredReleaseService::DeferredReleaseService() : pool_(std::make_unique<WorkerPool>()) {}

DeferredReleaseService::~DeferredReleaseService() {
  Shutdown();
  delete poller_.load();
}

void DeferredReleaseService::Release(Entry& entry) {
  entry.accessor.reset();
  entry.owner.reset();
}

ThreadAccessorPtr DeferredReleaseService::StartThread(ThreadFunction function, void* argument, int level) {
  {
    CriticalSection::ScopedLock hold(&queue_lock_);
    if (stopped_) throw Error::Create(VELRUN_TAG(1), kErrorDeferredReleaseStopped);
    if (busy_++ == 0) idle_.Reset();
    // Counted before the thread runs, so that whatever it does is seen after the count.
    ++started_;
  }
  try {
    ThreadAccessorPtr accessor = pool_->Start(function, argument, level);
    if (accessor == nullptr || accessor->GetThreadId() == 0) {
      throw Error::Create(VELRUN_TAG(2), kErrorDeferredReleaseNoThread);
    }
    return std::make_unique<StartedThread>(this, std::move(accessor));
  } catch (...) {
    CriticalSection::ScopedLock hold(&queue_lock_);
    if (--busy_ == 0) idle_.Set();
    --started_;
    throw;
  }
}

void DeferredReleaseService::ReleaseWhenFinished(std::shared_ptr<ThreadOwner> owner) {
  if (owner == nullptr) return;
  ThreadAccessorPtr accessor = owner->TakeThreadAccessor();
  if (accessor == nullptr) return;  // nothing to wait for: the owner goes now
  auto* started = dynamic_cast<StartedThread*>(accessor.get());
  {
    CriticalSection::ScopedLock hold(&queue_lock_);
    // Only a thread this service started counts down; another one is kept all the same.
    if (started != nullptr && started->TakeCount(this) && --busy_ == 0) idle_.Set();
    queue_.push_back({std::move(accessor), std::move(owner)});
  }
  // The owner goes soon after its thread, not only at the next start or the shutdown.
  WakePoller();
}

void DeferredReleaseService::ProcessQueue() {
  std::deque<Entry> local;
  {
    CriticalSection::ScopedLock hold(&queue_lock_);
    local.swap(queue_);
    // A thread is never waited for by itself.
    const uint32_t self = CurrentThreadId();
    auto own = std::find_if(local.begin(), local.end(),
                            [self](const Entry& e) { return e.accessor->GetThreadId() == self; });
    if (own != local.end()) {
      queue_.push_back(std::move(*own));
      local.erase(own);
    }
    in_hand_ += local.size();
  }
  for (Entry& entry : local) {
    const bool ended = entry.accessor->TimedWait(kEntryWait);
    {
      // Counted out first: whoever sees the owner gone sees its entry gone too.
      CriticalSection::ScopedLock hold(&queue_lock_);
      if (!ended) queue_.push_back(std::move(entry));
      --in_hand_;
    }
    if (ended) Release(entry);
  }
}

size_t DeferredReleaseService::QueueLength() {
  CriticalSection::ScopedLock hold(&queue_lock_);
  return queue_.size() + in_hand_;
}

uint32_t DeferredReleaseService::BusyCount() {
  CriticalSection::ScopedLock hold(&queue_lock_);
  return busy_;
}

uint64_t DeferredReleaseService::StartedCount() {
  CriticalSection::ScopedLock hold(&queue_lock_);
  return started_;
}

void DeferredReleaseService::StartPoller() {
  CriticalSection::ScopedLock hold(&service_lock_);
  if (poller_.load() == nullptr) poller_.store(new Poller(this));
}

// Takes the service lock only while there is no poller yet: an owner released by the stopping
// poller may hand back an owner of its own while the shutdown holds that lock.
void DeferredReleaseService::WakePoller() {
  if (poller_.load() == nullptr) StartPoller();
  poller_.load()->Wake();
}

// The stopped poller stays, so that a later Shutdown does not start another one.
void DeferredReleaseService::StopPoller() {
  CriticalSection::ScopedLock hold(&service_lock_);
  if (Poller* poller = poller_.load()) poller->Stop();
}

bool DeferredReleaseService::MarkStopped() {
  CriticalSection::ScopedLock hold(&queue_lock_);
  if (stopped_) return false;
  stopped_ = true;
  return true;
}

void DeferredReleaseService::Shutdown() {
  StartPoller();
  if (!MarkStopped()) return;
  idle_.Wait();  // every started thread handed back
  ProcessQueue();
  StopPoller();  // the poller ends on an empty queue: every handed-back thread has ended
  pool_.reset();
}

}  // namespace Common
