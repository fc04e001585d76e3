// PyBind::CancellableMessageProcessor: a message processor that can also start Process as an
// action, whose cancel ends the call at once instead of waiting for the processor to answer.
#ifndef VELRUN_PYBIND_SERVICES_CANCELLABLE_PROCESSOR_H_
#define VELRUN_PYBIND_SERVICES_CANCELLABLE_PROCESSOR_H_

#include <memory>

#include "async/action.h"
#include "common/guid.h"
#include "core/message_processor.h"

namespace PyBind {

class CancellableMessageProcessor : public Tol::MessageProcessor {
 public:
  // Starts the processing of `message`: `handler` receives once what Process would return, and
  // on success `activity` (which must outlive the job) holds the id of the activity started. A
  // cancel of the job ends the call with the cancellation unless it has completed first; the
  // command may have been started all the same.
  virtual std::shared_ptr<Async::Job> StartProcess(const Tol::CommandMessage& message, Common::Guid& activity,
                                                   Async::ActionHandler& handler) = 0;
};

// StartProcess of `processor` when it is cancellable; otherwise Process runs inside the call and
// its result completes `handler` there (nothing can stop it).
std::shared_ptr<Async::Job> StartProcessing(Tol::MessageProcessor& processor, const Tol::CommandMessage& message,
                                            Common::Guid& activity, Async::ActionHandler& handler);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_CANCELLABLE_PROCESSOR_H_
