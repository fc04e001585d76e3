// Tol::MessageProcessor_Proxy: the message processor (component 304) of a service, called through
// an access point; and the request factories of its two methods.
#ifndef VELRUN_CORE_MESSAGE_PROCESSOR_PROXY_H_
#define VELRUN_CORE_MESSAGE_PROCESSOR_PROXY_H_

#include <cstdint>
#include <memory>

#include "binding/access_point.h"
#include "binding/request.h"
#include "core/message_processor.h"

namespace Tol {

constexpr uint32_t kMessageProcessorId = 304;
constexpr uint64_t kMessageProcessorVersion = 5;

class MessageProcessor_Proxy final : public MessageProcessor, public Common::NonCopyable {
 public:
  explicit MessageProcessor_Proxy(std::shared_ptr<Binding::AccessPoint> access_point)
      : access_point_(std::move(access_point)) {}

  // Sends `activity` as it is and replaces it with the id of the activity the service started.
  Common::Error Process(const CommandMessage& message, Common::Guid& activity) override;
  Common::Error Control(const ControlMessage& message) override;

 private:
  std::shared_ptr<Binding::AccessPoint> access_point_;
};

// `activity` receives the reply and must outlive the request's job.
std::unique_ptr<Binding::Request> MakeProcessRequest(CommandMessage message, Common::Guid& activity);
std::unique_ptr<Binding::Request> MakeControlRequest(ControlMessage message);

}  // namespace Tol

#endif  // VELRUN_CORE_MESSAGE_PROCESSOR_PROXY_H_
