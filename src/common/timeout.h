// Common::Timeout: a cancellable one-shot call after a number of milliseconds.
//
// All time-outs of the process share one monitor thread (a pooled worker) that sleeps until the
// earliest deadline; it exists while at least one time-out exists. A synchronous time-out's
// function runs on the monitor thread; an asynchronous one's runs on its own pooled thread, so a
// slow expiry never delays the others. The function runs under the time-out's lock: Cancel and the
// last holder's release wait for a running expiry.
#ifndef VELRUN_COMMON_TIMEOUT_H_
#define VELRUN_COMMON_TIMEOUT_H_

#include <cstdint>
#include <memory>

#include "common/thread.h"

namespace Common {

class TimeoutImpl;

// Holder of a shared reference to one time-out. Copies share the time-out; when the last reference
// goes, the time-out is cancelled, its asynchronous expiry thread is waited for (unless it is the
// calling thread), and the time-out is freed. An asynchronous expiry under way holds a reference
// of its own until it has run, so before the function's argument goes away, call Cancel: it
// prevents an expiry that has not started and waits for one that runs.
class Timeout {
 public:
  Timeout() = default;

  // Builds a time-out calling `function(argument)` once `interval` milliseconds from now and arms
  // it at once; an earlier time-out of this holder is let go first. Throws Common::Error 7 when the
  // monitor thread cannot be started.
  void Create(ThreadFunction function, void* argument, uint32_t interval, bool asynchronous);
  // Disarms the time-out unless it is already expiring or expired. A time-out is never re-armed.
  void Cancel();
  // Lets go of the held time-out.
  void Release() { impl_.reset(); }
  bool IsEmpty() const { return impl_ == nullptr; }

 private:
  std::shared_ptr<TimeoutImpl> impl_;
};

}  // namespace Common

#endif  // VELRUN_COMMON_TIMEOUT_H_
