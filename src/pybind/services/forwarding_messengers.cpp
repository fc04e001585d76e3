#include "pybind/services/forwarding_messengers.h"

#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("pybind/services/forwarding_messengers.cpp");
}  // namespace

Common::Error TolMessageProcessor::Process(const Tol::CommandMessage& message, Common::Guid& activity) {
  std::shared_ptr<Tol::MessageProcessor> target = target_.lock();
  if (!target) return MakeClosedConnectionError(VELRUN_TAG(1), connection_);
  return target->Process(message, activity);
}

Common::Error TolMessageProcessor::Control(const Tol::ControlMessage& message) {
  std::shared_ptr<Tol::MessageProcessor> target = target_.lock();
  if (!target) return MakeClosedConnectionError(VELRUN_TAG(2), connection_);
  return target->Control(message);
}

std::shared_ptr<Async::Job> TolMessageProcessor::StartProcess(const Tol::CommandMessage& message,
                                                              Common::Guid& activity, Async::ActionHandler& handler) {
  std::shared_ptr<Tol::MessageProcessor> target = target_.lock();
  if (!target) return Async::CompleteWithResult(MakeClosedConnectionError(VELRUN_TAG(4), connection_), handler);
  return StartProcessing(*target, message, activity, handler);
}

Common::WString ProtectedStorageFacade::ResolveUserName(const Common::WString& token) {
  std::shared_ptr<AccessManagement::CredentialsResolverManagerInternal> resolver = resolver_.lock();
  if (!resolver) throw MakeClosedConnectionError(VELRUN_TAG(3), connection_);
  AccessManagement::UnresolvedObscuredCredentials logon;
  logon.UserName = token;
  AccessManagement::ResolvedCredentials resolved;
  Common::Error error = resolver->ResolveObscuredCredentials(logon, resolved);
  if (!error.IsEmpty() && error.GetCode() != 0) throw error;
  return resolved.UserName;
}

}  // namespace PyBind
