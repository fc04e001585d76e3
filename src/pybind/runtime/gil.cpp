#include "pybind/runtime/gil.h"

#include <unistd.h>

#include <atomic>
#include <boost/python/extract.hpp>
#include <boost/python/import.hpp>

namespace PyBind {

namespace {

std::atomic<unsigned long> g_main_thread{0};

}  // namespace

bool InterpreterIsAlive() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

void RememberMainThread() {
  namespace bp = boost::python;
  bp::object main = bp::import("threading").attr("main_thread")();
  g_main_thread.store(bp::extract<unsigned long>(main.attr("ident"))(), std::memory_order_relaxed);
}

bool OnMainThread() { return PyThread_get_thread_ident() == g_main_thread.load(std::memory_order_relaxed); }

void ParkThreadForever() {
  for (;;) pause();
}

void RestoreThreadOrPark(PyThreadState* state) noexcept {
  if (_Py_IsFinalizing() && !OnMainThread()) ParkThreadForever();
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // Finalization began after the check: the interpreter ends the thread by unwinding it (the
    // only exception that can come from here). The unwind stops here and the thread stays parked:
    // leaving the handler would abort, and the unwind's object is not a C++ object that a typed
    // catch could bind.
    ParkThreadForever();
  }
}

InterpreterLock::InterpreterLock() noexcept {
  if (!InterpreterIsAlive()) return;
  try {
    state_ = PyGILState_Ensure();
  } catch (...) {  // the forced unwind, as above
    ParkThreadForever();
  }
  acquired_ = true;
}

InterpreterLock::~InterpreterLock() {
  if (acquired_) PyGILState_Release(state_);
}

}  // namespace PyBind
