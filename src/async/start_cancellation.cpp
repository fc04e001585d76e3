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

const StartScope* CurrentStartScope() { return t_innermost; }

StartScopeBarrier::StartScopeBarrier(const StartScope* keep) : hidden_(t_innermost) {
  StartScope* kept = nullptr;
  for (StartScope* scope = t_innermost; scope != nullptr; scope = const_cast<StartScope*>(scope->Outer())) {
    if (scope == keep) {
      kept = scope;
      break;
    }
  }
  t_innermost = kept;
}

StartScopeBarrier::~StartScopeBarrier() { t_innermost = hidden_; }

}  // namespace Detail
}  // namespace Async
