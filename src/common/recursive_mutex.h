// Common::RecursiveMutex: a recursive lock that needs no constructor work.
//
// All fields zero is a free mutex, so a static one is usable before and after the static
// constructors and destructors run; it guards the lazily created process-wide singletons. The
// uncontended path is one atomic add and one exchange; other threads wait on an auto-reset event
// made at the first contention. The destructor is trivial, so the event of a mutex that lives
// shorter than the process is closed by finishing it with LockAndCloseEvent (else it leaks); for
// locks that are members of objects, use Common::CriticalSection.
#ifndef VELRUN_COMMON_RECURSIVE_MUTEX_H_
#define VELRUN_COMMON_RECURSIVE_MUTEX_H_

#include <atomic>
#include <cstdint>

namespace Common {

class WaitableObject;

class RecursiveMutex {
 public:
  constexpr RecursiveMutex() noexcept = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock();
  void Unlock();
  // Release of a scoped hold: unlocks `hold` when it is not null.
  static void UnlockIfHeld(RecursiveMutex* hold) {
    if (hold != nullptr) hold->Unlock();
  }
  // For the end of a static mutex: from now on its event is closed at every acquisition that
  // finds no other thread waiting. The mutex keeps working.
  void LockAndCloseEvent();

  // Observers for diagnostics: acquisitions in force plus threads waiting, and whether the
  // event exists.
  int32_t LockCount() const { return lock_count_.load(); }
  bool HasEvent() const { return event_.load() != 0; }

  class ScopedLock {
   public:
    explicit ScopedLock(RecursiveMutex* mutex) : mutex_(mutex) {
      if (mutex_ != nullptr) mutex_->Lock();
    }
    ~ScopedLock() { UnlockIfHeld(mutex_); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    RecursiveMutex* mutex_;
  };

 private:
  WaitableObject* GetEvent(bool wait_while_closing);
  void CloseWhenIdle();

  std::atomic<int32_t> lock_count_{0};
  int32_t recursion_ = 0;  // touched by the owner only
  std::atomic<uint32_t> owner_{0};
  std::atomic<uintptr_t> event_{0};  // 0: none; all ones: being closed
  std::atomic<uint8_t> close_when_idle_{0};
};

}  // namespace Common

#endif  // VELRUN_COMMON_RECURSIVE_MUTEX_H_
