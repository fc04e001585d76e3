#include "async/start_cancellation.h"

namespace Async {
namespace {

thread_local Detail::StartScope* t_innermost = nullptr;
thread_local const StartPoll* t_poll = nullptr;
thread_local uint64_t t_scopes_made = 0;

}  // namespace

bool IsStartCancelled() {
  if (t_poll != nullptr && t_poll->Ask()) return true;
  for (const Detail::StartScope* scope = t_innermost; scope != nullptr; scope = scope->Outer()) {
    if (scope->IsCancelled()) return true;
  }
  return false;
}

StartPoll::StartPoll(bool (*poll)(void*), void* context) : poll_(poll), context_(context), outer_(t_poll) {
  t_poll = this;
}

StartPoll::~StartPoll() { t_poll = outer_; }

namespace Detail {

StartScope::StartScope(const std::atomic<int32_t>& state, int32_t cancelled)
    : state_(state), cancelled_(cancelled), outer_(t_innermost), serial_(++t_scopes_made) {
  t_innermost = this;
}

StartScope::~StartScope() { t_innermost = outer_; }

StartScopeTrail::StartScopeTrail() {
  for (const StartScope* scope = t_innermost; scope != nullptr && count_ < kMost; scope = scope->Outer()) {
    scopes_[count_] = scope;
    serials_[count_++] = scope->Serial();
  }
}

bool StartScopeTrail::Holds(const StartScope* scope) const {
  for (int i = 0; i < count_; ++i) {
    if (scopes_[i] == scope && serials_[i] == scope->Serial()) return true;
  }
  return false;
}

StartScopeBarrier::StartScopeBarrier(const StartScopeTrail* keep) : hidden_(t_innermost), hidden_poll_(t_poll) {
  StartScope* kept = keep != nullptr ? t_innermost : nullptr;
  while (kept != nullptr && !keep->Holds(kept)) kept = const_cast<StartScope*>(kept->Outer());
  t_innermost = kept;
  if (kept == nullptr) t_poll = nullptr;
}

StartScopeBarrier::~StartScopeBarrier() {
  t_innermost = hidden_;
  t_poll = hidden_poll_;
}

}  // namespace Detail
}  // namespace Async
