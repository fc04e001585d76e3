// Access tokens, privileges and accounts over Unix identities.
//
// A token stands for one user identity record (common/identity.h): the thread's record while it
// impersonates, else the process's user. SIDs of users and groups are S-1-22-1-<uid> and
// S-1-22-2-<gid>. Privileges are capabilities of the calling thread: held when in its permitted set,
// enabled when in its effective set; a few privileges that every Linux user has are always held.
// Functions report failure the Win32 way (false, null or a Win32 code, with the last-error value set)
// and never throw.
#ifndef VELRUN_WINDOWS_TOKEN_H_
#define VELRUN_WINDOWS_TOKEN_H_

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "common/identity.h"
#include "common/types.h"
#include "windows/sid.h"
#include "windows/win32_types.h"

namespace Windows {

using TokenHandle = struct TokenObject__*;
inline TokenHandle InvalidToken() { return reinterpret_cast<TokenHandle>(~uintptr_t{0}); }

// Token information classes and the records they answer.
enum TokenInformationClass : uint32_t {
  TokenUser = 1,
  TokenGroups = 2,
  TokenPrivileges = 3,
  TokenType = 8,
  TokenElevationType = 18,
  TokenLinkedToken = 19,
};
constexpr DWORD kTokenPrimary = 1;
constexpr DWORD kTokenImpersonation = 2;
constexpr DWORD kTokenElevationTypeDefault = 1;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
constexpr DWORD SE_GROUP_ENABLED = 0x4;

struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_USER {
  SID_AND_ATTRIBUTES User;
};
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};

// Tokens: a token of the calling thread's record, or of the process. Release with CloseToken.
TokenHandle OpenEffectiveToken(DWORD access, bool open_as_self);
// Fails with ERROR_NO_TOKEN when the thread acts as the process.
bool OpenThreadToken(DWORD access, bool open_as_self, TokenHandle* token);
bool OpenProcessToken(DWORD access, TokenHandle* token);
// A token of `identity` (null: the process), as an impersonation token when `impersonation` is true.
TokenHandle MakeToken(Common::Identity identity, bool impersonation);
bool CloseToken(TokenHandle token);
// The identity a token stands for; null for an invalid handle.
Common::Identity TokenIdentity(TokenHandle token);

// The token information in a buffer the caller owns (null token: the effective token); null with the
// last-error value set when it cannot be read.
std::unique_ptr<uint8_t[]> GetTokenInfo(TokenInformationClass information, TokenHandle token);

// Enables or disables one privilege of the token (null: the effective token); true only when the
// token holds it and the change was made. An unknown name gives ERROR_NO_SUCH_PRIVILEGE, a privilege
// not held ERROR_NOT_ALL_ASSIGNED.
bool EnablePrivilege(const char* name, TokenHandle token, bool enable);
// Whether the token holds the privilege, enabled or not; `token_read` tells whether its privileges
// could be read.
bool TokenHasPrivilege(const char* name, TokenHandle token, bool* token_read);
// There are no split administrator tokens here: always false.
bool IsLimitedToken(TokenHandle token);
bool UseLinkedTokenIfLimited(TokenHandle& token);

// Whether the calling thread has `capability` in its effective set now.
bool capability_effective(int capability);

// Raises capabilities in the calling thread's effective set for the length of one operation: those
// of `capabilities` that the thread holds (permitted) and has not raised already. Its end lowers
// exactly those again, so the thread leaves the operation with the rights it came with.
class capability_scope {
 public:
  explicit capability_scope(std::initializer_list<int> capabilities);
  ~capability_scope();
  capability_scope(const capability_scope&) = delete;
  capability_scope& operator=(const capability_scope&) = delete;

  // The capabilities this scope raised, as a bit mask.
  uint64_t raised() const { return raised_; }

 private:
  uint64_t raised_ = 0;
};

// Identifiers and accounts.
bool GetUserSidText(Common::WChar* buffer, TokenHandle token);
// A user name, a group name, or "Everyone" / "ANONYMOUS LOGON"; optionally prefixed by the local
// computer's name (or nothing) and "\". Other systems are not reached: ERROR_NOT_SUPPORTED.
SidBuffer AccountNameToSid(const Common::WChar* account, const Common::WChar* system);
// "domain\user" of at most 259 characters; a longer name gives ERROR_INVALID_PARAMETER.
SidBuffer DomainUserToSid(const Common::WChar* domain, const Common::WChar* user);
// The token user's name and the computer's name as its domain, each into a buffer of at least 257
// characters.
bool GetUserAccountName(Common::WChar* domain, Common::WChar* name, TokenHandle token);
constexpr size_t kAccountNameBufferLength = 257;

}  // namespace Windows

#endif  // VELRUN_WINDOWS_TOKEN_H_
