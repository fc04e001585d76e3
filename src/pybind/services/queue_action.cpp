#include "pybind/services/queue_action.h"

#include <boost/python/errors.hpp>

#include "async/action.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/interruption.h"
#include "pybind/runtime/saved_python_error.h"
#include "pybind/runtime/waits.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/services/queue_action.cpp");

}  // namespace

Common::Error UnwrapJobFailure(const Common::Error& result) {
  Common::Error error = result;
  while (error.GetCode() == Async::kErrorJobFailed && error.GetLineTag() == Async::BaseJob::kMessageId &&
         error.GetCause().GetCode() != 0) {
    error = error.GetCause();
  }
  return error;
}

void SubscribeSignal::SetEnded(const Common::Error& result) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    result_ = result;
  }
  ended_.Set();
  subscribed_.Set();
}

void SubscribeSignal::Wait(ExecutionSystem& system, uint64_t id) {
  const Common::WaitHandle handles[] = {subscribed_.Get()};
  SavedPythonError signal;
  try {
    WaitForAnyReleased(handles, 1, Common::kInfinite);
    return;
  } catch (const boost::python::error_already_set&) {
    signal.Fetch();
  }
  // Whatever the handler raised, the request is cancelled and waited for as every other call's:
  // the id the script never gets leaves no subscription behind, and the next call finds it ended.
  const bool ended = ended_.TimedWait(0);
  const bool registered = !ended && subscribed_.TimedWait(0);
  system.Cancel(id);
  {
    MultiThreadingUnlock unlocked;
    ended_.Wait();
  }
  if (!signal.IsKeyboardInterrupt()) signal.Raise();
  Common::Error result;
  if (!registered) {
    // It ended before, or its cancel ended it while it registered: its own result.
    std::lock_guard<std::mutex> hold(mutex_);
    result = UnwrapJobFailure(result_);
  }
  throw InterruptedCallError(VELRUN_TAG(1), result);
}

}  // namespace PyBind
