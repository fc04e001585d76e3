#include "pycommon/runtime_component.h"

#include "common/error.h"
#include "common/number_format.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pycommon/runtime_component.cpp");

}  // namespace

void ThrowComponentCastError(uint32_t id, const char* type_name) {
  throw Common::Error::CreateWithText(
      VELRUN_TAG(1), kErrorComponentCast,
      FormatMessage(Common::Msg::PyComponentCast, {Common::DecimalWText(id), Common::WidenBytes(type_name)}));
}

void ComponentMap::Register(const std::shared_ptr<RuntimeComponent>& component) {
  const uint32_t id = component->GetId();
  if (components_.count(id) != 0)
    throw Common::Error::CreateWithText(VELRUN_TAG(2), kErrorComponentRegistered,
                                        FormatMessage(Common::Msg::PyComponentRegistered, {Common::DecimalWText(id)}));
  components_.emplace(id, component);
}

std::shared_ptr<RuntimeComponent> ComponentMap::Get(uint32_t id) const {
  auto it = components_.find(id);
  if (it == components_.end())
    throw Common::Error::CreateWithText(VELRUN_TAG(3), kErrorComponentNotFound,
                                        FormatMessage(Common::Msg::PyComponentNotFound, {Common::DecimalWText(id)}));
  return it->second;
}

void ComponentMap::ShutdownAll() {
  for (auto& entry : components_) {
    std::shared_ptr<RuntimeComponent> component = entry.second;
    const uint32_t id = component->GetId();
    try {
      component->Shutdown();
    } catch (const Common::Error& error) {
      TraceError(VELRUN_TAG(4), FormatNarrow(Common::Msg::PyTraceComponentShutdownFailed, {Common::DecimalText(id)}),
                 error);
    }
  }
  components_.clear();
}

}  // namespace PyBind
