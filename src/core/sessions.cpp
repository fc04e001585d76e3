#include "core/sessions.h"


namespace Core {
namespace Sessions {
bool FindLogonSessionId(OperationalContext* context, Common::Guid& out) {
  if (context == nullptr) return false;
  Binding::ParametersMap parameters;
  context->GetParameters(parameters);
  const auto found = parameters.find("LogonSessionID");
  if (found == parameters.end()) return false;
  out = Common::TextToGuid(found->second);
  return true;
}

}  // namespace Sessions
}  // namespace Core
