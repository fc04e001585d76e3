// The waitable-handle layer: objects, waits on one or several of them, critical sections.
//
// Each object has its own mutex, its state (a count: 0 or 1 for events) and a list of the wait
// blocks of threads waiting on it. A waiter registers one block per object and sleeps on its own
// condition variable. A waiter for any one object is handed the object by the thread that signals
// it: the signaller takes the unit on the waiter's behalf and records the index, so an auto-reset
// event releases exactly one waiter. A waiter for all objects is only told that something changed
// and retries with every object's mutex held. Lock order: object mutexes (in address order when
// several), then a waiter's mutex.
#include "common/sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "common/error.h"
#include "common/system_messages.h"
#include "common/wait_give_back.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("common/sync.cpp");

constexpr uint32_t kSemaphoreCreateFailed = 20;
constexpr uint32_t kSemaphoreReleaseFailed = 21;
constexpr uint32_t kSemaphoreWaitFailed = 22;
constexpr uint32_t kWin32TooManyPosts = 298;
constexpr int64_t kSemaphoreMax = 0x7FFFFFFF;

constexpr int kPending = -2;
constexpr int kAbandoned = -3;

using Clock = std::chrono::steady_clock;

struct Waiter {
  std::mutex mutex;
  std::condition_variable wake;
  int result = kPending;  // index handed over by a signaller, or kAbandoned after a time-out
  bool wait_all = false;
  bool changed = false;
};

struct WaitBlock {
  Waiter* waiter = nullptr;
  int index = 0;
  WaitBlock* prev = nullptr;
  WaitBlock* next = nullptr;
};

}  // namespace

class WaitableObject {
 public:
  enum class Kind { kManualEvent, kAutoEvent, kSemaphore };

  WaitableObject(Kind kind, int64_t count) : kind_(kind), count_(count) {}

  std::mutex& Mutex() { return mutex_; }
  Kind GetKind() const { return kind_; }
  int64_t Count() const { return count_; }

  bool Signalled() const { return count_ > 0; }
  void Take() {
    if (kind_ != Kind::kManualEvent) --count_;
  }
  // Changes the state and hands the object to waiters while it stays signalled.
  void SetCount(int64_t count) {
    count_ = count;
    WakeWaiters();
  }

  void Link(WaitBlock* block) {
    block->prev = tail_;
    block->next = nullptr;
    (tail_ != nullptr ? tail_->next : head_) = block;
    tail_ = block;
  }
  void Unlink(WaitBlock* block) {
    (block->prev != nullptr ? block->prev->next : head_) = block->next;
    (block->next != nullptr ? block->next->prev : tail_) = block->prev;
  }

 private:
  // The waiter is told after its mutex is let go, so that it does not wake only to wait for that
  // mutex. Its record stays valid meanwhile: a waiter returns only after unlinking its block from
  // this object, under this object's mutex, which the caller holds.
  void WakeWaiters() {
    for (WaitBlock* b = head_; b != nullptr && Signalled(); b = b->next) {
      Waiter* w = b->waiter;
      bool wake = false;
      {
        std::lock_guard<std::mutex> hold(w->mutex);
        if (w->wait_all) {
          w->changed = true;
          wake = true;
        } else if (w->result == kPending) {
          w->result = b->index;
          Take();
          wake = true;
        }
      }
      if (wake) w->wake.notify_one();
    }
  }

  std::mutex mutex_;
  const Kind kind_;
  int64_t count_;
  WaitBlock* head_ = nullptr;
  WaitBlock* tail_ = nullptr;
};

namespace {

bool ValidHandles(const WaitHandle* handles, uint32_t count) {
  if (handles == nullptr || count == 0 || count > kMaxWaitObjects) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (handles[i] == nullptr) return false;
  }
  return true;
}

// Sleeps until `done` holds or the deadline passes; the waiter's mutex is held by `lock`.
template <typename Pred>
bool SleepUntil(Waiter& w, std::unique_lock<std::mutex>& lock, uint32_t milliseconds,
                Clock::time_point deadline, Pred done) {
  if (milliseconds == kInfinite) {
    w.wake.wait(lock, done);
    return true;
  }
  return w.wake.wait_until(lock, deadline, done);
}

void UnlinkAll(const WaitHandle* handles, WaitBlock* blocks, uint32_t registered) {
  for (uint32_t i = 0; i < registered; ++i) {
    std::lock_guard<std::mutex> hold(handles[i]->Mutex());
    handles[i]->Unlink(&blocks[i]);
  }
}

}  // namespace

uint32_t CurrentThreadId() {
  static thread_local uint32_t id = 0;
  if (id == 0) id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

int WaitForAny(const WaitHandle* handles, uint32_t count, uint32_t milliseconds) {
  if (!ValidHandles(handles, count)) return -1;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);

  if (milliseconds == 0) {
    for (uint32_t i = 0; i < count; ++i) {
      std::lock_guard<std::mutex> hold(handles[i]->Mutex());
      if (handles[i]->Signalled()) {
        handles[i]->Take();
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  Waiter w;
  WaitBlock blocks[kMaxWaitObjects];
  uint32_t registered = 0;
  int result = kPending;
  for (uint32_t i = 0; i < count && result == kPending; ++i) {
    WaitableObject* object = handles[i];
    std::lock_guard<std::mutex> hold_object(object->Mutex());
    std::lock_guard<std::mutex> hold_waiter(w.mutex);
    if (w.result != kPending) {
      result = w.result;  // an object registered earlier was handed over meanwhile
    } else if (object->Signalled()) {
      object->Take();
      w.result = result = static_cast<int>(i);
    } else {
      blocks[i].waiter = &w;
      blocks[i].index = static_cast<int>(i);
      object->Link(&blocks[i]);
      ++registered;
    }
  }
  if (result == kPending) {
    std::unique_lock<std::mutex> lock(w.mutex);
    SleepUntil(w, lock, milliseconds, deadline, [&] { return w.result != kPending; });
    // A signaller may hand an object over until the result is settled here.
    if (w.result == kPending) w.result = kAbandoned;
    result = w.result;
  }
  UnlinkAll(handles, blocks, registered);
  return result >= 0 ? result : -1;
}

int WaitForAnyInfinite(const WaitHandle* handles, uint32_t count) {
  return WaitForAny(handles, count, kInfinite);
}

bool WaitForObject(WaitHandle handle, uint32_t milliseconds) {
  return WaitForAny(&handle, 1, milliseconds) == 0;
}

bool WaitForAll(const WaitHandle* handles, uint32_t count, uint32_t milliseconds) {
  if (!ValidHandles(handles, count)) return false;
  WaitableObject* order[kMaxWaitObjects];
  std::copy(handles, handles + count, order);
  std::sort(order, order + count);
  if (std::adjacent_find(order, order + count) != order + count) return false;

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  Waiter w;
  w.wait_all = true;
  WaitBlock blocks[kMaxWaitObjects];
  bool registered = false;
  bool taken = false;
  for (;;) {
    for (uint32_t i = 0; i < count; ++i) order[i]->Mutex().lock();
    const bool all = std::all_of(order, order + count, [](WaitableObject* o) { return o->Signalled(); });
    if (all) {
      for (uint32_t i = 0; i < count; ++i) order[i]->Take();
      taken = true;
    } else if (milliseconds != 0) {
      if (!registered) {
        for (uint32_t i = 0; i < count; ++i) {
          blocks[i].waiter = &w;
          blocks[i].index = static_cast<int>(i);
          handles[i]->Link(&blocks[i]);
        }
        registered = true;
      }
      std::lock_guard<std::mutex> hold(w.mutex);
      w.changed = false;
    }
    for (uint32_t i = count; i > 0; --i) order[i - 1]->Mutex().unlock();
    if (taken || milliseconds == 0) break;

    std::unique_lock<std::mutex> lock(w.mutex);
    if (!SleepUntil(w, lock, milliseconds, deadline, [&] { return w.changed; })) break;
  }
  if (registered) UnlinkAll(handles, blocks, count);
  return taken;
}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void Handle::Close() {
  CloseHandle(handle_);
  handle_ = nullptr;
}

WaitHandle CreateEventHandle(bool manual_reset, bool initially_set) {
  return new (std::nothrow) WaitableObject(
      manual_reset ? WaitableObject::Kind::kManualEvent : WaitableObject::Kind::kAutoEvent, initially_set ? 1 : 0);
}

bool SetEvent(WaitHandle event) {
  if (event == nullptr) return false;
  std::lock_guard<std::mutex> hold(event->Mutex());
  event->SetCount(1);
  return true;
}

bool ResetEvent(WaitHandle event) {
  if (event == nullptr) return false;
  std::lock_guard<std::mutex> hold(event->Mutex());
  event->SetCount(0);
  return true;
}

void CloseHandle(WaitHandle handle) { delete handle; }

void GiveBackTaken(WaitHandle handle) {
  if (handle == nullptr) return;
  std::lock_guard<std::mutex> hold(handle->Mutex());
  switch (handle->GetKind()) {
    case WaitableObject::Kind::kAutoEvent:
      handle->SetCount(1);
      break;
    case WaitableObject::Kind::kSemaphore:
      handle->SetCount(handle->Count() + 1);
      break;
    case WaitableObject::Kind::kManualEvent:
      break;
  }
}

bool Event::Create(bool manual_reset, bool initially_set) {
  Close();
  handle_ = CreateEventHandle(manual_reset, initially_set);
  return handle_ != nullptr;
}

bool Event::Set() { return SetEvent(handle_); }

bool Event::Reset() { return ResetEvent(handle_); }

bool Event::Wait() { return handle_ != nullptr && WaitForObject(handle_, kInfinite); }

bool Event::TimedWait(uint32_t milliseconds) {
  return handle_ != nullptr && WaitForObject(handle_, milliseconds);
}

void Semaphore::Create(int32_t initial_count) {
  Close();
  if (initial_count < 0) {
    throw Error::Create(VELRUN_TAG(1), kSemaphoreCreateFailed).AddWin32Cause(Win32::kInvalidParameter);
  }
  handle_ = new (std::nothrow) WaitableObject(WaitableObject::Kind::kSemaphore, initial_count);
  if (handle_ == nullptr) {
    throw Error::Create(VELRUN_TAG(2), kSemaphoreCreateFailed).AddWin32Cause(Win32::kNotEnoughMemory);
  }
}

void Semaphore::Release() {
  if (handle_ == nullptr) {
    throw Error::Create(VELRUN_TAG(3), kSemaphoreReleaseFailed).AddWin32Cause(Win32::kInvalidHandle);
  }
  std::lock_guard<std::mutex> hold(handle_->Mutex());
  if (handle_->Count() >= kSemaphoreMax) {
    throw Error::Create(VELRUN_TAG(4), kSemaphoreReleaseFailed).AddWin32Cause(kWin32TooManyPosts);
  }
  handle_->SetCount(handle_->Count() + 1);
}

void Semaphore::Wait() {
  if (handle_ == nullptr || !WaitForObject(handle_, kInfinite)) {
    throw Error::Create(VELRUN_TAG(5), kSemaphoreWaitFailed).AddWin32Cause(Win32::kInvalidHandle);
  }
}

bool Semaphore::TimedWait(uint32_t milliseconds) {
  return handle_ != nullptr && WaitForObject(handle_, milliseconds);
}

void CriticalSection::Initialize() {
  if (initialized_) return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  initialized_ = true;
}

void CriticalSection::Delete() {
  if (!initialized_) return;
  pthread_mutex_destroy(&mutex_);
  initialized_ = false;
}

void CriticalSection::Enter() { pthread_mutex_lock(&mutex_); }

void CriticalSection::Leave() { pthread_mutex_unlock(&mutex_); }

bool CriticalSection::TryEnter() { return pthread_mutex_trylock(&mutex_) == 0; }

}  // namespace Common
