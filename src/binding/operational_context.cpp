#include "binding/operational_context.h"

#include "common/error.h"
#include "common/line_tag.h"
#include "common/trace.h"
#include "connectivity/operational_context_slot.h"

namespace Core {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/operational_context.cpp");

class OperationalContextAccessorImpl final : public OperationalContextAccessor {
 public:
  OperationalContext* GetContext() override {
    OperationalContext* context = nullptr;
    if (!Connectivity::GetOperationalContext(&context, Connectivity::kOperationalContextKind)) {
      Common::TraceError(1, Common::Error::Create(VELRUN_TAG(1), kErrorContextSlot));
      return nullptr;
    }
    return context;
  }
};

OperationalContextAccessorImpl g_accessor;

}  // namespace

OperationalContextAccessor* GetOperationalContextAccessor() { return &g_accessor; }

}  // namespace Core
