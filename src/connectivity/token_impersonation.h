// Connectivity::TokenImpersonationScope: runs a piece of work on the calling thread as a given
// token, or as the thread's external caller when no token is given. Acting as a token sets the
// thread's identity record (common/identity.h); the scope's end gives the thread back the record it
// had before. A thread without a token to act as is left as it is.
#ifndef VELRUN_CONNECTIVITY_TOKEN_IMPERSONATION_H_
#define VELRUN_CONNECTIVITY_TOKEN_IMPERSONATION_H_

#include <cstdint>
#include <memory>

#include "common/identity.h"
#include "connectivity/external_token.h"

namespace Connectivity {

constexpr uint32_t kErrorCannotImpersonate = 0xB70013;

class TokenImpersonationScope {
 public:
  // A token that cannot be impersonated throws Common::Error 0xB70013 and changes nothing.
  explicit TokenImpersonationScope(std::shared_ptr<const ExternalToken> token = nullptr);
  ~TokenImpersonationScope();
  TokenImpersonationScope(const TokenImpersonationScope&) = delete;
  TokenImpersonationScope& operator=(const TokenImpersonationScope&) = delete;

  // The thread acts as a token inside this scope.
  bool IsImpersonating() const { return active_; }

 private:
  Common::Identity saved_;
  bool active_ = false;
};

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_TOKEN_IMPERSONATION_H_
