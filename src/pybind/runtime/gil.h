// Releases the interpreter lock for the lifetime of the guard (the thread state is kept).
#ifndef VELRUN_PYBIND_RUNTIME_GIL_H_
#define VELRUN_PYBIND_RUNTIME_GIL_H_

#include <Python.h>

namespace PyBind {

class MultiThreadingUnlock {
 public:
  MultiThreadingUnlock() : state_(PyEval_SaveThread()) {}
  ~MultiThreadingUnlock() { PyEval_RestoreThread(state_); }
  MultiThreadingUnlock(const MultiThreadingUnlock&) = delete;
  MultiThreadingUnlock& operator=(const MultiThreadingUnlock&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_GIL_H_
