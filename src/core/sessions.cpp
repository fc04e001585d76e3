#include "core/sessions.h"

#include <utility>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "por/interface_names.h"
#include "por/module_error.h"
#include "por/unit_value.h"
#include "por/util/properties.h"

namespace Core {
namespace Sessions {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("core/sessions.cpp");

}  // namespace

bool FindLogonSessionId(OperationalContext* context, Common::Guid& out) {
  if (context == nullptr) return false;
  Binding::ParametersMap parameters;
  context->GetParameters(parameters);
  const auto found = parameters.find(Por::InterfaceNames::kLogonSessionId);
  if (found == parameters.end()) return false;
  out = Common::TextToGuid(found->second);
  return true;
}

Common::WString GetTenantId(std::shared_ptr<const Por::View::Unit> session) {
  const std::shared_ptr<const Por::View::Unit> unit = std::move(session);
  if (unit == nullptr) Por::Util::ThrowNullUnit();
  const Por::View::Property& property = Por::Util::GetProperty(*unit, Por::InterfaceNames::kTenantId);
  Common::WString tenant = Por::Util::GetUnitValue<Common::WString>(property.GetUnit());
  if (tenant.empty()) {
    throw Common::Error::CreateWithText(VELRUN_TAG(1), kErrorTenantMissing,
                                        Common::MessageCatalogue::Wide(Common::Msg::CoreTenantCredentialsMissing));
  }
  return tenant;
}

}  // namespace Sessions
}  // namespace Core
