// The waits of script calls (queue get, event waits, wait over several events, running an action):
// with the interpreter lock released, and interruptible by Ctrl-C.
//
// Python runs signal handlers only on the main thread, and only while that thread runs Python. A
// wait on the main thread is therefore cut into slices: after each slice it retakes the lock and
// lets the handlers run, so a KeyboardInterrupt ends it within a slice. The last slice is no
// exception: a signal that came while the awaited handle was signalled is answered by the wait
// (which gives the handle back), never by the script's next instruction after the call.
#ifndef VELRUN_PYBIND_RUNTIME_WAITS_H_
#define VELRUN_PYBIND_RUNTIME_WAITS_H_

#include <chrono>
#include <cstdint>

#include "common/sync.h"

namespace PyBind {

// Waits, with the interpreter lock released, until one of `handles` is signalled and takes it (as
// Common::WaitForAny). Returns its index, or -1 when `milliseconds` passed (Common::kInfinite: no
// limit) or the wait cannot be made (no handles, more than Common::kMaxWaitObjects). On the main
// thread, a signal handler that raises ends the wait with boost::python::error_already_set, also
// when the handle came in the same slice (it is then given back, Common::GiveBackTaken). Called
// with the interpreter lock held.
int WaitForAnyReleased(const Common::WaitHandle* handles, uint32_t count, uint32_t milliseconds);

// On the main thread, runs the handlers of the signals that came (elsewhere nothing): the last step
// of a call that waited, after everything it waited for, so that a signal that came meanwhile is
// the call's to answer. Throws boost::python::error_already_set when a handler raises. Called with
// the interpreter lock held.
void CheckSignals();

// PyErr_CheckSignals on the main thread (elsewhere 0, as Python runs no handler there), noting the
// moment (LastSignalCheck) just before it. Called with the interpreter lock held.
int RunSignalHandlers();
// When RunSignalHandlers last ran, in seconds of the steady clock (Python's time.monotonic): a signal
// sent after it may reach the script after the call it came in; one sent before it, never.
double LastSignalCheck();

// The milliseconds left of a time-out that started at construction (kInfinite stays kInfinite).
class WaitDeadline {
 public:
  explicit WaitDeadline(uint32_t milliseconds);
  uint32_t Remaining() const;
  bool Expired() const { return Remaining() == 0; }

 private:
  bool infinite_;
  std::chrono::steady_clock::time_point end_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_WAITS_H_
