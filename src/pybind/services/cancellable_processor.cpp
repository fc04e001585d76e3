#include "pybind/services/cancellable_processor.h"

namespace PyBind {

std::shared_ptr<Async::Job> StartProcessing(Tol::MessageProcessor& processor, const Tol::CommandMessage& message,
                                            Common::Guid& activity, Async::ActionHandler& handler) {
  if (auto* cancellable = dynamic_cast<CancellableMessageProcessor*>(&processor))
    return cancellable->StartProcess(message, activity, handler);
  return Async::CompleteWithResult(processor.Process(message, activity), handler);
}

}  // namespace PyBind
