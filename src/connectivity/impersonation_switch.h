// Connectivity::ImpersonationSwitch: moves the calling thread from its impersonation to another
// token, or to none, and back when the switch is destroyed. The logon functions run their calls
// outside any impersonation through it. Create and destroy a switch on the same thread.
#ifndef VELRUN_CONNECTIVITY_IMPERSONATION_SWITCH_H_
#define VELRUN_CONNECTIVITY_IMPERSONATION_SWITCH_H_

#include <memory>

#include "common/error.h"
#include "common/types.h"
#include "connectivity/security_token.h"

namespace Connectivity {

class ImpersonationSwitch {
 public:
  // Reverts the thread from `previous` (the token it had; null when none) and impersonates `next`
  // (null: the thread runs as itself).
  ImpersonationSwitch(std::unique_ptr<SecurityToken> previous, std::unique_ptr<SecurityToken> next);
  // Reverts from `next` when it was impersonated, then impersonates `previous` again.
  ~ImpersonationSwitch();
  ImpersonationSwitch(const ImpersonationSwitch&) = delete;
  ImpersonationSwitch& operator=(const ImpersonationSwitch&) = delete;

  // Whether impersonating the new token succeeded.
  bool IsImpersonated() const { return impersonated_; }

 private:
  std::unique_ptr<SecurityToken> previous_;
  std::unique_ptr<SecurityToken> next_;
  bool impersonated_;
};

// Captures the calling thread's token and puts a switch to `next` (may be null) into `slot`, which
// the caller passes empty. A thread whose token cannot be queried or captured gets the error back,
// and `next` is destroyed.
Common::Error SwitchImpersonation(std::unique_ptr<SecurityToken> next, std::unique_ptr<ImpersonationSwitch>& slot);

// Splits a user name that carries its domain: "domain\user" at the first backslash, else
// "user@domain" at the first at sign; a name with neither leaves both unchanged.
void SplitUserName(Common::WString& domain, Common::WString& user);

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_IMPERSONATION_SWITCH_H_
