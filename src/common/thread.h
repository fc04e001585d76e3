// Threads: the accessor interface every thread of the module is seen through, and
// Common::Thread, a dedicated thread started at construction.
//
// A new thread carries the identity record of the thread that created it (common/identity.h), so
// work started on behalf of a caller keeps the caller's identity. Destroying an accessor never
// stops its thread.
#ifndef VELRUN_COMMON_THREAD_H_
#define VELRUN_COMMON_THREAD_H_

#include <pthread.h>

#include <cstdint>
#include <memory>

#include "common/types.h"

namespace Common {

// The function a thread runs: one pointer-sized argument, a 32-bit result.
using ThreadFunction = int32_t (*)(void* argument);

// Priority levels; any other value means normal.
constexpr int kPriorityIdle = 0;
constexpr int kPriorityBelowNormal = 1;
constexpr int kPriorityNormal = 2;
constexpr int kPriorityAboveNormal = 3;

// Error code when a thread cannot be created.
constexpr uint32_t kErrorThreadCreate = 7;

class ThreadAccessor : public NonCopyable {
 public:
  // True when the thread has finished within the time (kInfinite waits without limit).
  virtual bool TimedWait(uint32_t milliseconds) = 0;
  virtual void Wait() = 0;
  // Never stops a thread (there is no safe way to kill a thread that may hold locks).
  virtual void Terminate() = 0;
  // The thread's kernel id.
  virtual uint32_t GetThreadId() = 0;
  virtual void SetPriority(int level) = 0;
  virtual int GetPriority() = 0;
  // The thread function's result; -1 until it has returned.
  virtual int32_t GetResult() = 0;
};

using ThreadAccessorPtr = std::unique_ptr<ThreadAccessor>;

// An object that owns a thread which may still run when the object's last user lets go of it
// (Connectivity::ThreadContext is one); the deferred-release service keeps such owners.
class ThreadOwner {
 public:
  virtual ~ThreadOwner() = default;
  // Moves the owned thread accessor out (null when there is none) and leaves the object without
  // one. Never fails.
  virtual ThreadAccessorPtr TakeThreadAccessor() = 0;
};

// The process-wide routine every thread is started through, with pthread_create's signature;
// pthread_create at first. `attributes` ask for a detached thread with the default stack.
using ThreadStartRoutine = int (*)(pthread_t* thread, const pthread_attr_t* attributes,
                                   void* (*entry)(void*), void* argument);
ThreadStartRoutine GetThreadStartRoutine();
// Installs `routine` (null: pthread_create) and returns the previous one.
ThreadStartRoutine SetThreadStartRoutine(ThreadStartRoutine routine);

// A dedicated thread, started by the constructor.
class Thread : public ThreadAccessor {
 public:
  // Starts `function(argument)` at once under the caller's identity. Throws Common::Error 7 as an
  // "Errno" record when the thread cannot be started.
  Thread(ThreadFunction function, void* argument);
  // Gives up this object's share of the thread's start block; neither waits for nor stops it.
  ~Thread() override;

  bool TimedWait(uint32_t milliseconds) override;
  void Wait() override;
  // Does nothing: the thread and its start block stay as they are.
  void Terminate() override;
  uint32_t GetThreadId() override;
  // 0 idle, 1 below normal, 2 normal, 3 above normal, else normal. The level is recorded and
  // applied as the thread's nice value where the kernel allows (raising needs privilege).
  void SetPriority(int level) override;
  int GetPriority() override;
  int32_t GetResult() override;

  struct StartBlock;

 private:
  StartBlock* block_;
};

// The nice value a priority level is applied as.
int NiceValueOfPriority(int level);

}  // namespace Common

#endif  // VELRUN_COMMON_THREAD_H_
