#include "pybind/services/queue_action.h"

#include <boost/python/errors.hpp>

#include "async/action.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/interruption.h"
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
  try {
    WaitForAnyReleased(handles, 1, Common::kInfinite);
    return;
  } catch (const boost::python::error_already_set&) {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
      system.Cancel(id);
      throw;
    }
    PyErr_Clear();
  }
  // Cancelled and waited for as every other call's request: the next call finds it ended.
  system.Cancel(id);
  {
    MultiThreadingUnlock unlocked;
    ended_.Wait();
  }
  Common::Error result;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    result = UnwrapJobFailure(result_);
  }
  throw InterruptedCallError(VELRUN_TAG(1), result);
}

}  // namespace PyBind
