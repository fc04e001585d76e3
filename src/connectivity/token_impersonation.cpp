#include "connectivity/token_impersonation.h"

#include "common/error.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"

namespace Connectivity {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("connectivity/token_impersonation.cpp");

}  // namespace

TokenImpersonationScope::TokenImpersonationScope(std::shared_ptr<const ExternalToken> token) {
  if (token == nullptr) token = GetExternalTokenAccessor().Get();
  if (token == nullptr) return;
  if (token->GetIdentity() == nullptr) {
    throw Common::Error::CreateWithText(VELRUN_TAG(1), kErrorCannotImpersonate,
                                        Common::MessageCatalogue::Wide(Common::Msg::ConnectivityCannotImpersonate));
  }
  saved_ = Common::ThreadIdentity();
  Common::SetThreadIdentity(token->GetIdentity());
  active_ = true;
}

TokenImpersonationScope::~TokenImpersonationScope() {
  if (active_) Common::SetThreadIdentity(std::move(saved_));
}

}  // namespace Connectivity
