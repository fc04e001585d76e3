// Events, semaphores, waits on several handles and critical sections.
//
// One small waitable-handle layer of our own over pthreads: an event or a semaphore is a heap
// object reached through a WaitHandle; WaitForAny and WaitForAll wait on up to 64 of them with a
// time-out. Holders close their handle when destroyed (Close may also be called earlier). Closing a
// handle while another thread waits on it is a caller error, as it is for the system handles these
// stand in for.
#ifndef VELRUN_COMMON_SYNC_H_
#define VELRUN_COMMON_SYNC_H_

#include <pthread.h>

#include <cstdint>

namespace Common {

// Waits given in milliseconds; kInfinite waits without limit, 0 only polls.
constexpr uint32_t kInfinite = 0xFFFFFFFF;
// Most handles one wait accepts.
constexpr uint32_t kMaxWaitObjects = 64;

class WaitableObject;
using WaitHandle = WaitableObject*;

// Kernel id of the calling thread (never 0).
uint32_t CurrentThreadId();

// The raw calls behind the holders below, for code that keeps bare handles.
// A new event, or null when memory runs out.
WaitHandle CreateEventHandle(bool manual_reset, bool initially_set);
bool SetEvent(WaitHandle event);
bool ResetEvent(WaitHandle event);
void CloseHandle(WaitHandle handle);

// Holder of one waitable handle.
class Handle {
 public:
  Handle() = default;
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Closes the held handle, if any.
  void Close();
  WaitHandle Get() const { return handle_; }
  bool IsValid() const { return handle_ != nullptr; }

 protected:
  WaitHandle handle_ = nullptr;
};

class Event : public Handle {
 public:
  Event() = default;
  Event(bool manual_reset, bool initially_set) { Create(manual_reset, initially_set); }

  // Creates a new event into the holder, closing any earlier one.
  bool Create(bool manual_reset, bool initially_set);
  bool Set();
  bool Reset();
  // Waits without time-out; false when the wait failed (no event).
  bool Wait();
  // True only when the wait ended because the event was signalled (an auto-reset event is then
  // reset); false on time-out or failure.
  bool TimedWait(uint32_t milliseconds);
};

// Counting semaphore, maximum count 2^31 - 1. Failures throw Common::Error 20 (create), 21
// (release), 22 (wait), each with the Win32 cause.
class Semaphore : public Handle {
 public:
  void Create(int32_t initial_count);
  void Release();
  void Wait();
  // True when a unit was taken within the time.
  bool TimedWait(uint32_t milliseconds);
};

// Waits until one of the handles is signalled and takes it (an auto-reset event is reset, a
// semaphore unit is taken). Returns its index (the lowest when several are signalled), or -1 on
// time-out or failure (no handles, more than kMaxWaitObjects, a null handle).
int WaitForAny(const WaitHandle* handles, uint32_t count, uint32_t milliseconds);
int WaitForAnyInfinite(const WaitHandle* handles, uint32_t count);
// Waits until all handles are signalled at once and takes them together. False on time-out or
// failure (as WaitForAny, and a handle given twice).
bool WaitForAll(const WaitHandle* handles, uint32_t count, uint32_t milliseconds);
// One handle: true when it was signalled and taken within the time.
bool WaitForObject(WaitHandle handle, uint32_t milliseconds);

// A recursive lock used in place; the owning thread may enter it again.
class CriticalSection {
 public:
  CriticalSection() { Initialize(); }
  ~CriticalSection() { Delete(); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // The constructor initializes and the destructor deletes; both calls are idempotent.
  void Initialize();
  void Delete();
  void Enter();
  void Leave();
  // True when the section was entered without waiting.
  bool TryEnter();

  // Enters on construction and leaves on destruction; a null section is ignored.
  class ScopedLock {
   public:
    explicit ScopedLock(CriticalSection* section) : section_(section) {
      if (section_ != nullptr) section_->Enter();
    }
    ~ScopedLock() {
      if (section_ != nullptr) section_->Leave();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    CriticalSection* section_;
  };

 private:
  pthread_mutex_t mutex_;
  bool initialized_ = false;
};

}  // namespace Common

#endif  // VELRUN_COMMON_SYNC_H_
