#include "connectivity/operational_context_slot.h"

namespace Connectivity {
namespace {

thread_local Core::OperationalContext* t_context = nullptr;

}  // namespace

bool GetOperationalContext(Core::OperationalContext** out, uint32_t kind) {
  if (kind != kOperationalContextKind || out == nullptr) return false;
  *out = t_context;
  return true;
}

bool SetOperationalContext(Core::OperationalContext* context, uint32_t kind) {
  if (kind != kOperationalContextKind) return false;
  t_context = context;
  return true;
}

}  // namespace Connectivity
