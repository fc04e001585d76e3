#include "common/recursive_mutex.h"

#include <sched.h>

#include <type_traits>

#include "common/sync.h"

namespace Common {

static_assert(std::is_trivially_destructible<RecursiveMutex>::value,
              "a static RecursiveMutex must stay usable after the static destructors ran");

namespace {

constexpr uintptr_t kClosing = ~uintptr_t{0};

}  // namespace

WaitableObject* RecursiveMutex::GetEvent(bool wait_while_closing) {
  uintptr_t current = event_.load();
  while (wait_while_closing && current == kClosing) {
    sched_yield();
    current = event_.load();
  }
  if (current != 0) return reinterpret_cast<WaitableObject*>(current);

  // The mutex has no failure path: when memory runs out it waits for some.
  WaitableObject* fresh;
  while ((fresh = CreateEventHandle(false, false)) == nullptr) sched_yield();
  uintptr_t expected = 0;
  if (event_.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(fresh))) return fresh;
  CloseHandle(fresh);
  while (wait_while_closing && expected == kClosing) {
    sched_yield();
    expected = event_.load();
  }
  return reinterpret_cast<WaitableObject*>(expected);
}

void RecursiveMutex::Lock() {
  const uint32_t self = CurrentThreadId();
  if (lock_count_.fetch_add(1) == 0) {
    recursion_ = 1;
    owner_.exchange(self);
  } else if (owner_.load() == self) {
    ++recursion_;
  } else {
    WaitForObject(GetEvent(true), kInfinite);
    recursion_ = 1;
    owner_.exchange(self);
  }
  if (close_when_idle_.load() != 0) CloseWhenIdle();
}

void RecursiveMutex::CloseWhenIdle() {
  const uintptr_t old = event_.exchange(kClosing);
  if (lock_count_.load() > recursion_) {
    event_.store(old);  // another thread waits or is arriving: it needs the event
  } else {
    event_.store(0);
    if (old != 0) CloseHandle(reinterpret_cast<WaitableObject*>(old));
  }
}

void RecursiveMutex::Unlock() {
  if (--recursion_ > 0) {
    lock_count_.fetch_sub(1);
    return;
  }
  owner_.exchange(0);
  if (lock_count_.fetch_sub(1) - 1 <= 0) return;
  // Auto-reset: lets exactly one waiter through, even when it has not started waiting yet.
  SetEvent(GetEvent(false));
}

void RecursiveMutex::LockAndCloseEvent() {
  Lock();
  close_when_idle_.store(1);
  CloseWhenIdle();
  Unlock();
}

}  // namespace Common
