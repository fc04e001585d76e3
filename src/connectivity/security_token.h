// Connectivity::SecurityToken: the identity on whose behalf a connection or a piece of work runs.
//
// Two kinds: a SystemToken is a token of this system (WindowsToken: a token handle of the platform
// layer, windows/token.h); an ExternalToken (connectivity/external_token.h) comes from an outside
// caller. Both stand for a user identity record (common/identity.h): impersonating one makes it the
// calling thread's record, reverting clears the record. A token is used by one thread at a time.
#ifndef VELRUN_CONNECTIVITY_SECURITY_TOKEN_H_
#define VELRUN_CONNECTIVITY_SECURITY_TOKEN_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "common/error.h"
#include "common/identity.h"
#include "common/types.h"
#include "windows/token.h"

namespace Connectivity {

// Token errors: a token of an unknown kind or a failed query (0xAF0002); no token to be had
// (0xAF0011).
constexpr uint32_t kErrorTokenType = 0xAF0002;
constexpr uint32_t kErrorNoToken = 0xAF0011;

class SecurityToken {
 public:
  // (domain, user name) of the token's user; empty texts when they cannot be read.
  virtual std::pair<Common::WString, Common::WString> GetAccountName() = 0;
  // "S-1-22-1-<uid>" of the token's user; empty when it cannot be read.
  virtual Common::WString GetSidString() = 0;
  // Whether the token's user is, or is in, the account "domain\name" / the SID.
  virtual bool IsMemberOfAccount(const Common::WString& domain, const Common::WString& name) = 0;
  virtual bool IsMemberOfSid(const Common::WString& sid) = 0;
  // A new token of the same identity; null when it cannot be made.
  virtual std::unique_ptr<SecurityToken> Clone() const = 0;
  // The calling thread reverts to itself, then acts as the token; true when it does.
  virtual bool Impersonate() = 0;
  // The calling thread acts as the process again.
  virtual bool Revert() = 0;
  virtual ~SecurityToken() = default;
};

class SystemToken : public SecurityToken {};

// A token handle of the platform layer, owned and closed with the object.
class WindowsToken final : public SystemToken {
 public:
  explicit WindowsToken(Windows::TokenHandle handle) : handle_(handle) {}
  ~WindowsToken() override;
  WindowsToken(const WindowsToken&) = delete;
  WindowsToken& operator=(const WindowsToken&) = delete;

  std::pair<Common::WString, Common::WString> GetAccountName() override;
  Common::WString GetSidString() override;
  bool IsMemberOfAccount(const Common::WString& domain, const Common::WString& name) override;
  bool IsMemberOfSid(const Common::WString& sid) override;
  std::unique_ptr<SecurityToken> Clone() const override;
  bool Impersonate() override;
  bool Revert() override;

  Windows::TokenHandle GetHandle() const { return handle_; }

 private:
  Windows::TokenHandle handle_;
  // Filled on first use, under one lock shared by every WindowsToken.
  bool names_cached_ = false;
  Common::WString domain_;
  Common::WString user_;
  bool sid_cached_ = false;
  Common::WString sid_;
};

namespace Detail {

// The operations of both kinds over the identity a token stands for (null: none).
std::pair<Common::WString, Common::WString> AccountNameOf(const Common::Identity& identity);
Common::WString SidStringOf(const Common::Identity& identity);
bool IdentityHasSid(const Common::Identity& identity, const Common::WString& sid);
bool IdentityIsInAccount(const Common::Identity& identity, const Common::WString& domain, const Common::WString& name);

}  // namespace Detail

// Whether the calling thread impersonates (has a token of its own); 0xAF0002 when that cannot be
// told.
Common::Error ThreadHasToken(bool& has);
// A new WindowsToken of the calling thread's token; 0xAF0011 with the system error as cause when
// the thread has none.
Common::Error CaptureThreadToken(std::unique_ptr<SecurityToken>& out);

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_SECURITY_TOKEN_H_
