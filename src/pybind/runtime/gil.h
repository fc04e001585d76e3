// The interpreter lock as native code uses it: released around waits, taken on threads of our own,
// and never retaken once the interpreter is finalizing.
//
// A thread that asks for the lock while the interpreter finalizes is ended by the interpreter with
// a forced unwind, which no C++ frame with a destructor or a catch-all may see (the process would
// abort). Such a thread has nothing left to do in Python: it is parked until the process ends.
#ifndef VELRUN_PYBIND_RUNTIME_GIL_H_
#define VELRUN_PYBIND_RUNTIME_GIL_H_

#include <Python.h>

namespace PyBind {

// Whether Python objects may still be used: the interpreter runs and is not finalizing.
bool InterpreterIsAlive();

// Remembers the interpreter's main thread (the one that finalizes it, and the only one that runs
// signal handlers); called once at start-up, with the interpreter lock.
void RememberMainThread();
bool OnMainThread();

// Stops the calling thread until the process ends.
[[noreturn]] void ParkThreadForever();

// Retakes the interpreter lock for `state` (PyEval_RestoreThread), or parks the thread for good
// when the interpreter is finalizing (any thread but the one finalizing it).
void RestoreThreadOrPark(PyThreadState* state) noexcept;

// Releases the interpreter lock for the lifetime of the guard (the thread state is kept).
class MultiThreadingUnlock {
 public:
  MultiThreadingUnlock() : state_(PyEval_SaveThread()) {}
  ~MultiThreadingUnlock() { RestoreThreadOrPark(state_); }
  MultiThreadingUnlock(const MultiThreadingUnlock&) = delete;
  MultiThreadingUnlock& operator=(const MultiThreadingUnlock&) = delete;

 private:
  PyThreadState* state_;
};

// The same, when the calling thread holds the lock; otherwise nothing.
class MultiThreadingUnlockIfHeld {
 public:
  MultiThreadingUnlockIfHeld() : state_(PyGILState_Check() ? PyEval_SaveThread() : nullptr) {}
  ~MultiThreadingUnlockIfHeld() {
    if (state_ != nullptr) RestoreThreadOrPark(state_);
  }
  MultiThreadingUnlockIfHeld(const MultiThreadingUnlockIfHeld&) = delete;
  MultiThreadingUnlockIfHeld& operator=(const MultiThreadingUnlockIfHeld&) = delete;

 private:
  PyThreadState* state_;
};

// Holds the interpreter lock on any thread (PyGILState_Ensure) while the interpreter is alive.
// Once it is finalizing the lock is not taken: Acquired() is false and Python must be left alone.
class InterpreterLock {
 public:
  InterpreterLock() noexcept;
  ~InterpreterLock();
  InterpreterLock(const InterpreterLock&) = delete;
  InterpreterLock& operator=(const InterpreterLock&) = delete;

  bool Acquired() const { return acquired_; }

 private:
  bool acquired_ = false;
  PyGILState_STATE state_ = PyGILState_UNLOCKED;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_GIL_H_
