#include "pybind/runtime/waits.h"

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <boost/python/errors.hpp>

#include "common/wait_give_back.h"
#include "pybind/runtime/gil.h"

namespace PyBind {
namespace {

// The longest time a wait on the main thread goes without looking at pending signals.
constexpr uint32_t kSignalSliceMs = 50;

// Nanoseconds of the steady clock when the handlers last ran on the main thread.
std::atomic<int64_t> g_last_check{0};

}  // namespace

int RunSignalHandlers() {
  if (!OnMainThread()) return 0;
  g_last_check.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count(),
                     std::memory_order_relaxed);
  return PyErr_CheckSignals();
}

double LastSignalCheck() { return static_cast<double>(g_last_check.load(std::memory_order_relaxed)) / 1e9; }

WaitDeadline::WaitDeadline(uint32_t milliseconds)
    : infinite_(milliseconds == Common::kInfinite),
      end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds)) {}

uint32_t WaitDeadline::Remaining() const {
  if (infinite_) return Common::kInfinite;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left.count(), Common::kInfinite - 1));
}

int WaitForAnyReleased(const Common::WaitHandle* handles, uint32_t count, uint32_t milliseconds) {
  if (count == 0 || count > Common::kMaxWaitObjects) return -1;
  if (!OnMainThread()) {
    MultiThreadingUnlock unlocked;
    return milliseconds == Common::kInfinite ? Common::WaitForAnyInfinite(handles, count)
                                             : Common::WaitForAny(handles, count, milliseconds);
  }
  const WaitDeadline deadline(milliseconds);
  while (true) {
    const uint32_t slice = std::min(deadline.Remaining(), kSignalSliceMs);
    int index;
    {
      MultiThreadingUnlock unlocked;
      index = Common::WaitForAny(handles, count, slice);
    }
    if (RunSignalHandlers() != 0) {
      if (index >= 0) Common::GiveBackTaken(handles[index]);
      boost::python::throw_error_already_set();
    }
    if (index >= 0) return index;
    if (deadline.Expired()) return -1;
  }
}

void CheckSignals() {
  if (RunSignalHandlers() != 0) boost::python::throw_error_already_set();
}

}  // namespace PyBind
