// PyBind::RemoteMessageProcessor: the message processor (component 304) of a connection's service.
// Process and Control wait for the service's answer; a command started with StartProcess is a
// remote job that a cancel ends at once (the conversation is closed, the service told so).
#ifndef VELRUN_PYBIND_CONNECTIVITY_REMOTE_MESSAGE_PROCESSOR_H_
#define VELRUN_PYBIND_CONNECTIVITY_REMOTE_MESSAGE_PROCESSOR_H_

#include <memory>

#include "binding/access_point.h"
#include "core/message_processor_proxy.h"
#include "pybind/services/cancellable_processor.h"

namespace PyBind {

class RemoteMessageProcessor final : public CancellableMessageProcessor {
 public:
  explicit RemoteMessageProcessor(std::shared_ptr<Binding::AccessPoint> access_point)
      : access_point_(access_point), proxy_(std::move(access_point)) {}

  Common::Error Process(const Tol::CommandMessage& message, Common::Guid& activity) override {
    return proxy_.Process(message, activity);
  }
  Common::Error Control(const Tol::ControlMessage& message) override { return proxy_.Control(message); }
  // The request's bytes are Process's. A reply that arrives before the cancel takes effect stands:
  // the call then succeeds with the activity the service started.
  std::shared_ptr<Async::Job> StartProcess(const Tol::CommandMessage& message, Common::Guid& activity,
                                           Async::ActionHandler& handler) override;

 private:
  const std::shared_ptr<Binding::AccessPoint> access_point_;
  Tol::MessageProcessor_Proxy proxy_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_CONNECTIVITY_REMOTE_MESSAGE_PROCESSOR_H_
