#include "async/start_cancellation.h"

namespace Async {
namespace {

thread_local Detail::StartScope* t_innermost = nullptr;

}  // namespace

bool IsStartCancelled() {
  for (const Detail::StartScope* scope = t_innermost; scope != nullptr; scope = scope->Outer()) {
    if (scope->IsCancelled()) return true;
  }
  return false;
}

namespace Detail {

StartScope::StartScope(const std::atomic<int32_t>& state, int32_t cancelled)
    : state_(state), cancelled_(cancelled), outer_(t_innermost) {
  t_innermost = this;
}

StartScope::~StartScope() { t_innermost = outer_; }

StartScopeBarrier::StartScopeBarrier() : hidden_(t_innermost) { t_innermost = nullptr; }

StartScopeBarrier::~StartScopeBarrier() { t_innermost = hidden_; }

}  // namespace Detail
}  // namespace Async
