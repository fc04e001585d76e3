#include "connectivity/external_token.h"

namespace Connectivity {
namespace {

thread_local std::unique_ptr<ExternalToken> t_external_token;

class ExternalTokenAccessorImpl final : public ExternalTokenAccessor {
 public:
  void Set(std::unique_ptr<ExternalToken> token) override { t_external_token = std::move(token); }
  void Clear() override { t_external_token.reset(); }
  std::unique_ptr<ExternalToken> Get() const override {
    return t_external_token != nullptr ? t_external_token->CloneExternal() : nullptr;
  }
};

}  // namespace

bool ExternalToken::Impersonate() {
  Common::ClearThreadIdentity();
  if (identity_ == nullptr) return false;
  Common::SetThreadIdentity(identity_);
  return true;
}

bool ExternalToken::Revert() {
  Common::ClearThreadIdentity();
  return true;
}

ExternalTokenAccessor& GetExternalTokenAccessor() {
  static ExternalTokenAccessorImpl accessor;
  return accessor;
}

}  // namespace Connectivity
