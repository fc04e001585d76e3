#include "connectivity/caller_reads_scope.h"

namespace Connectivity {
namespace {

thread_local CallerReadsScope* t_scope = nullptr;

}  // namespace

CallerReadsScope::CallerReadsScope() : outer_(t_scope) { t_scope = this; }

CallerReadsScope::~CallerReadsScope() {
  t_scope = outer_;
  if (held_ != nullptr) held_->Release();
}

CallerReadsScope* CallerReadsScope::Claim() {
  CallerReadsScope* scope = t_scope;
  if (scope == nullptr || scope->claimed_) return nullptr;
  scope->claimed_ = true;
  return scope;
}

}  // namespace Connectivity
