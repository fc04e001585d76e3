// Time-outs and their monitor.
//
// The monitor keeps armed time-outs in a singly linked list in deadline order (raw links; a
// time-out in the list is always armed, and it can only be freed after its cancel took the monitor
// lock to unlink it). The monitor is held by its time-outs; the loop on its thread holds only a
// raw pointer and learns through a published flag when the monitor ended under it. Lock order: a
// time-out's lock, then the monitor's lock.
#include "common/timeout.h"

#include <atomic>
#include <vector>

#include "common/error.h"
#include "common/recursive_mutex.h"
#include "common/sync.h"
#include "common/thread_pool.h"
#include "common/tick_count.h"

namespace Common {

class TimeoutMonitor {
 public:
  ~TimeoutMonitor();

  static std::shared_ptr<TimeoutMonitor> Current();
  void Insert(TimeoutImpl* entry);
  bool Remove(TimeoutImpl* entry);

 private:
  static int32_t Loop(void* raw);

  CriticalSection lock_;
  Event wake_{false, false};
  TimeoutImpl* head_ = nullptr;
  bool stop_ = false;                             // guarded by lock_
  std::atomic<bool>* destroyed_flag_ = nullptr;  // guarded by lock_
  ThreadAccessorPtr thread_;
};

class TimeoutImpl {
 public:
  enum State { kIdle, kArmed, kExpiring };

  static void Destroy(TimeoutImpl* timeout);
  static void Expire(const std::shared_ptr<TimeoutImpl>& timeout, bool on_pooled_thread);
  static int32_t ExpireOnPooledThread(void* raw);
  void Arm();
  void Cancel();

  bool DueAt(uint32_t now) const { return now - start_ >= interval_; }

  std::weak_ptr<TimeoutImpl> self_;
  ThreadFunction function_ = nullptr;
  void* argument_ = nullptr;
  std::shared_ptr<TimeoutMonitor> monitor_;
  ThreadAccessorPtr expiry_thread_;  // guarded by lock_
  TimeoutImpl* next_ = nullptr;      // guarded by the monitor's lock
  CriticalSection lock_;
  State state_ = kIdle;  // guarded by lock_
  uint32_t interval_ = 0;
  int32_t result_ = 0;
  uint32_t start_ = 0;  // written under both locks when armed
  bool asynchronous_ = false;
};

namespace {

RecursiveMutex g_monitor_mutex;
// Never destroyed, so that time-outs held by static objects may outlive the static destructors.
std::weak_ptr<TimeoutMonitor>* g_monitor = nullptr;  // guarded by g_monitor_mutex

}  // namespace

std::shared_ptr<TimeoutMonitor> TimeoutMonitor::Current() {
  RecursiveMutex::ScopedLock hold(&g_monitor_mutex);
  if (g_monitor == nullptr) g_monitor = new std::weak_ptr<TimeoutMonitor>();
  std::shared_ptr<TimeoutMonitor> monitor = g_monitor->lock();
  if (monitor == nullptr) {
    monitor = std::make_shared<TimeoutMonitor>();
    monitor->thread_ = StartPooledThread(Loop, monitor.get(), kPriorityNormal);
    *g_monitor = monitor;
  }
  return monitor;
}

TimeoutMonitor::~TimeoutMonitor() {
  {
    CriticalSection::ScopedLock hold(&lock_);
    stop_ = true;
    if (destroyed_flag_ != nullptr) destroyed_flag_->store(true);
  }
  wake_.Set();
  // On the monitor's own thread the loop ends through the destroyed flag instead.
  if (thread_ != nullptr && thread_->GetThreadId() != CurrentThreadId()) thread_->Wait();
}

void TimeoutMonitor::Insert(TimeoutImpl* entry) {
  CriticalSection::ScopedLock hold(&lock_);
  TimeoutImpl** link = &head_;
  // Past the entries already due when the new one starts...
  while (*link != nullptr && entry->start_ - (*link)->start_ >= (*link)->interval_) link = &(*link)->next_;
  // ...then before the first whose remaining time is not less than the new interval, so a new
  // entry goes before others with the same deadline.
  while (*link != nullptr && (*link)->start_ + (*link)->interval_ - entry->start_ < entry->interval_) {
    link = &(*link)->next_;
  }
  entry->next_ = *link;
  *link = entry;
  if (link == &head_) wake_.Set();
}

bool TimeoutMonitor::Remove(TimeoutImpl* entry) {
  CriticalSection::ScopedLock hold(&lock_);
  for (TimeoutImpl** link = &head_; *link != nullptr; link = &(*link)->next_) {
    if (*link == entry) {
      *link = entry->next_;
      entry->next_ = nullptr;
      return true;
    }
  }
  return false;
}

int32_t TimeoutMonitor::Loop(void* raw) {
  auto* monitor = static_cast<TimeoutMonitor*>(raw);
  std::atomic<bool> destroyed{false};
  monitor->wake_.Wait();
  for (;;) {
    monitor->lock_.Enter();
    if (monitor->stop_) {
      monitor->destroyed_flag_ = nullptr;
      monitor->lock_.Leave();
      return 0;
    }
    // Read under the lock, and again after each expiry: a time-out armed meanwhile has a later
    // start, and an older `now` would make it look due at once.
    uint32_t now = GetTickCount();
    std::vector<std::shared_ptr<TimeoutImpl>> expired;
    while (monitor->head_ != nullptr && monitor->head_->DueAt(now)) {
      TimeoutImpl* entry = monitor->head_;
      monitor->head_ = entry->next_;
      entry->next_ = nullptr;
      // Null when the last holder is letting go right now; its cancel finds it unlinked.
      std::shared_ptr<TimeoutImpl> timeout = entry->self_.lock();
      monitor->lock_.Leave();
      if (timeout != nullptr) {
        TimeoutImpl::Expire(timeout, false);
        expired.push_back(std::move(timeout));  // each one keeps the monitor alive meanwhile
      }
      monitor->lock_.Enter();
      now = GetTickCount();
    }
    const TimeoutImpl* head = monitor->head_;
    const uint32_t wait = head != nullptr ? head->start_ + head->interval_ - now : kInfinite;
    monitor->destroyed_flag_ = &destroyed;
    monitor->lock_.Leave();

    expired.clear();  // may release the last time-out and with it the monitor
    if (destroyed.load()) return 0;
    monitor->wake_.TimedWait(wait);
  }
}

void TimeoutImpl::Destroy(TimeoutImpl* timeout) {
  timeout->Cancel();
  ThreadAccessorPtr thread;
  {
    CriticalSection::ScopedLock hold(&timeout->lock_);
    thread = std::move(timeout->expiry_thread_);
  }
  if (thread != nullptr && thread->GetThreadId() != CurrentThreadId()) thread->Wait();
  thread.reset();
  timeout->monitor_.reset();
  delete timeout;
}

void TimeoutImpl::Arm() {
  CriticalSection::ScopedLock hold(&lock_);
  state_ = kArmed;
  start_ = GetTickCount();
  monitor_->Insert(this);
}

void TimeoutImpl::Cancel() {
  CriticalSection::ScopedLock hold(&lock_);
  if (state_ == kArmed) {
    state_ = kIdle;
    monitor_->Remove(this);
  }
}

int32_t TimeoutImpl::ExpireOnPooledThread(void* raw) {
  std::unique_ptr<std::shared_ptr<TimeoutImpl>> timeout(static_cast<std::shared_ptr<TimeoutImpl>*>(raw));
  Expire(*timeout, true);
  return 0;
}

void TimeoutImpl::Expire(const std::shared_ptr<TimeoutImpl>& timeout, bool on_pooled_thread) {
  CriticalSection::ScopedLock hold(&timeout->lock_);
  if (timeout->state_ == kIdle) return;
  if (timeout->asynchronous_ && !on_pooled_thread) {
    // Stays armed until the pooled thread runs, so a cancel in between still prevents the call.
    auto* keep = new std::shared_ptr<TimeoutImpl>(timeout);
    try {
      timeout->expiry_thread_ = StartPooledThread(ExpireOnPooledThread, keep, kPriorityNormal);
      return;
    } catch (const Error&) {
      delete keep;  // no thread to be had: expire here rather than never
    }
  }
  timeout->state_ = kExpiring;
  timeout->result_ = timeout->function_(timeout->argument_);
  timeout->state_ = kIdle;
}

void Timeout::Create(ThreadFunction function, void* argument, uint32_t interval, bool asynchronous) {
  impl_.reset();
  std::shared_ptr<TimeoutImpl> timeout(new TimeoutImpl, TimeoutImpl::Destroy);
  timeout->self_ = timeout;
  timeout->function_ = function;
  timeout->argument_ = argument;
  timeout->interval_ = interval;
  timeout->asynchronous_ = asynchronous;
  timeout->monitor_ = TimeoutMonitor::Current();
  // The holder is filled before arming: the expiry may run (and even let go of this holder)
  // before Create returns. Arming holds the time-out's lock, which the expiry needs.
  TimeoutImpl* armed = timeout.get();
  impl_ = std::move(timeout);
  armed->Arm();
}

void Timeout::Cancel() {
  if (impl_ != nullptr) impl_->Cancel();
}

}  // namespace Common
