#include "pybind/services/queue_action.h"

#include <boost/python/errors.hpp>

#include "async/action.h"
#include "pybind/runtime/waits.h"

namespace PyBind {

Common::Error UnwrapJobFailure(const Common::Error& result) {
  Common::Error error = result;
  while (error.GetCode() == Async::kErrorJobFailed && error.GetLineTag() == Async::BaseJob::kMessageId &&
         error.GetCause().GetCode() != 0) {
    error = error.GetCause();
  }
  return error;
}

void WaitUntilSubscribed(ExecutionSystem& system, uint64_t id, const Common::Event& subscribed) {
  const Common::WaitHandle handles[] = {subscribed.Get()};
  try {
    WaitForAnyReleased(handles, 1, Common::kInfinite);
  } catch (const boost::python::error_already_set&) {
    system.Cancel(id);
    throw;
  }
}

}  // namespace PyBind
