#include "connectivity/impersonation_switch.h"

#include <utility>

namespace Connectivity {

ImpersonationSwitch::ImpersonationSwitch(std::unique_ptr<SecurityToken> previous, std::unique_ptr<SecurityToken> next)
    : previous_(std::move(previous)), next_(std::move(next)), impersonated_(false) {
  if (previous_ != nullptr) previous_->Revert();
  if (next_ != nullptr) impersonated_ = next_->Impersonate();
}

ImpersonationSwitch::~ImpersonationSwitch() {
  if (impersonated_) next_->Revert();
  if (previous_ != nullptr) previous_->Impersonate();
  next_.reset();
  previous_.reset();
}

Common::Error SwitchImpersonation(std::unique_ptr<SecurityToken> next, std::unique_ptr<ImpersonationSwitch>& slot) {
  bool has = false;
  if (Common::Error error = ThreadHasToken(has)) return error;
  std::unique_ptr<SecurityToken> previous;
  if (has) {
    if (Common::Error error = CaptureThreadToken(previous)) return error;
  }
  slot = std::make_unique<ImpersonationSwitch>(std::move(previous), std::move(next));
  return Common::Error();
}

void SplitUserName(Common::WString& domain, Common::WString& user) {
  const size_t backslash = user.find(u'\\');
  if (backslash != Common::WString::npos) {
    domain = user.substr(0, backslash);
    user.erase(0, backslash + 1);
    return;
  }
  const size_t at = user.find(u'@');
  if (at != Common::WString::npos) {
    domain = user.substr(at + 1);
    user.erase(at);
  }
}

}  // namespace Connectivity
