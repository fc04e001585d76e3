// Connectivity::TokenImpersonationScope: runs a piece of work on the calling thread as a given
// token, or as the thread's external caller when no token is given. Acting as a token sets the
// thread's identity record (common/identity.h); the scope's end makes the thread act as the token
// it impersonated before (or as itself). A thread without a token to act as is left as it is.
#ifndef VELRUN_CONNECTIVITY_TOKEN_IMPERSONATION_H_
#define VELRUN_CONNECTIVITY_TOKEN_IMPERSONATION_H_

#include <cstdint>
#include <memory>

#include "connectivity/external_token.h"
#include "connectivity/security_token.h"

namespace Connectivity {

constexpr uint32_t kErrorCannotImpersonate = 0xB70013;

class TokenImpersonationScope {
 public:
  // A token that cannot be impersonated, or a thread whose own token cannot be read, throws
  // Common::Error 0xB70013 and changes nothing.
  explicit TokenImpersonationScope(std::shared_ptr<SecurityToken> token = nullptr);
  // As above, but the end gives the thread `saved` instead of the token it had (null: none).
  TokenImpersonationScope(std::shared_ptr<SecurityToken> token, std::unique_ptr<SecurityToken> saved);
  // A saved token that cannot be impersonated again is traced as 0xB70013 (level 4); the thread
  // then acts as itself.
  ~TokenImpersonationScope();
  TokenImpersonationScope(const TokenImpersonationScope&) = delete;
  TokenImpersonationScope& operator=(const TokenImpersonationScope&) = delete;

  // The thread acts as a token inside this scope.
  bool IsImpersonating() const { return token_ != nullptr; }

 private:
  void Begin(std::shared_ptr<SecurityToken> token);

  std::shared_ptr<SecurityToken> token_;
  std::unique_ptr<SecurityToken> saved_;
};

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_TOKEN_IMPERSONATION_H_
