// The one answer of a script call that runs a request to Ctrl-C: the request is cancelled and
// waited for, and the call raises velrun.Exception whose chain holds 0x01FA0014 "Local peer
// shutdown." (to_exit_code gives 124); the next call works as usual. A wait that has nothing to
// cancel (a queue's get, an event's wait) raises KeyboardInterrupt as it came.
#ifndef VELRUN_PYBIND_RUNTIME_INTERRUPTION_H_
#define VELRUN_PYBIND_RUNTIME_INTERRUPTION_H_

#include "common/error.h"
#include "common/line_tag.h"

namespace PyBind {

// A new 0x01FA0014 "Local peer shutdown." error.
Common::Error MakeInterruptedError(Common::LineTag tag);

// What a call raises once the request that Ctrl-C cancelled has ended with `result`: `result` over
// 0x01FA0014 (as it came when its chain holds that already), or 0x01FA0014 alone when the request
// completed before the cancel reached it (what it did stays done). Job descriptions on top of
// `result` (0xF90004 "ASYNC: ... job.") are left out: the top error is the request's own.
Common::Error InterruptedCallError(Common::LineTag tag, const Common::Error& result);

// `error` with `cause` below its last record (records others hold are cloned, never changed), so
// that no record of its chain is lost, as one would be by SetCause on its top.
Common::Error WithCauseBelow(const Common::Error& error, const Common::Error& cause);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_INTERRUPTION_H_
