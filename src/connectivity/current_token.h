// The token a thread works under, the administrator test and a logon with a password.
//
// The current token of a thread is, in this order: its external token (connectivity/
// external_token.h), the identity it impersonates, the cached elevated process token
// (connectivity/token_elevation.h), the process's own token.
#ifndef VELRUN_CONNECTIVITY_CURRENT_TOKEN_H_
#define VELRUN_CONNECTIVITY_CURRENT_TOKEN_H_

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "common/types.h"
#include "connectivity/security_token.h"

namespace Connectivity {

// A logon refused for a wrong user name or password; its cause is kErrorNoToken.
constexpr uint32_t kErrorLogonRefused = 0x40014;
// The system error of a refused logon (ERROR_LOGON_FAILURE).
constexpr uint32_t kLogonFailure = 1326;

// A new token of the thread's current identity; null when none can be had.
std::unique_ptr<SecurityToken> GetCurrentToken();
// GetCurrentToken; none gives kErrorNoToken with the system error as cause.
Common::Error GetCurrentTokenOrError(std::unique_ptr<SecurityToken>& out);

// Whether the calling thread impersonates; kErrorTokenType when that cannot be told.
inline Common::Error IsThreadImpersonating(bool& impersonating) { return ThreadHasToken(impersonating); }

// Whether the token's user is a local administrator (S-1-5-32-544: uid 0 here). Only a
// WindowsToken can be asked: another kind gives kErrorTokenType "Security token type is unknown.";
// a token that cannot be read gives kErrorTokenType with the system error as cause.
Common::Error IsAdministrator(const SecurityToken& token, bool& administrator);

// Logs `user` on with `password`, outside any impersonation of the calling thread, which keeps the
// impersonation it had. An empty domain takes the one `user` carries ("domain\user",
// "user@domain"). A failure is kErrorNoToken with the system error as cause; a wrong user name or
// password is kErrorLogonRefused over that. On success `out` holds the user's token.
Common::Error LogonUserToken(Common::WString domain, Common::WString user, const Common::WString& password,
                             std::unique_ptr<SecurityToken>& out);

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_CURRENT_TOKEN_H_
