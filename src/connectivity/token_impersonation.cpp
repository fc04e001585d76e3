#include "connectivity/token_impersonation.h"

#include <utility>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/trace.h"

namespace Connectivity {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("connectivity/token_impersonation.cpp");

Common::Error CannotImpersonate(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorCannotImpersonate,
                                       Common::MessageCatalogue::Wide(Common::Msg::ConnectivityCannotImpersonate));
}

}  // namespace

TokenImpersonationScope::TokenImpersonationScope(std::shared_ptr<SecurityToken> token) {
  if (token == nullptr) token = GetExternalTokenAccessor().Get();
  if (token == nullptr) return;
  bool impersonating = false;
  if (Common::Error error = ThreadHasToken(impersonating)) throw CannotImpersonate(VELRUN_TAG(1)).SetCause(error);
  if (impersonating) {
    if (Common::Error error = CaptureThreadToken(saved_)) throw CannotImpersonate(VELRUN_TAG(2)).SetCause(error);
  }
  Begin(std::move(token));
}

TokenImpersonationScope::TokenImpersonationScope(std::shared_ptr<SecurityToken> token,
                                                 std::unique_ptr<SecurityToken> saved)
    : saved_(std::move(saved)) {
  if (token != nullptr) Begin(std::move(token));
}

void TokenImpersonationScope::Begin(std::shared_ptr<SecurityToken> token) {
  const Common::Identity before = Common::ThreadIdentity();
  if (saved_ != nullptr) saved_->Revert();
  if (!token->Impersonate()) {
    Common::SetThreadIdentity(before);
    saved_.reset();
    throw CannotImpersonate(VELRUN_TAG(3));
  }
  token_ = std::move(token);
}

TokenImpersonationScope::~TokenImpersonationScope() {
  if (token_ == nullptr) return;
  token_->Revert();
  if (saved_ != nullptr && !saved_->Impersonate()) {
    Common::ClearThreadIdentity();
    Common::TraceError(4, CannotImpersonate(VELRUN_TAG(4)));
  }
}

}  // namespace Connectivity
