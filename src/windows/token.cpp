#include "windows/token.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/system_messages.h"
#include "common/text.h"
#include "windows/handle_table.h"
#include "windows/last_error.h"

namespace Windows {
namespace {

namespace Win32 = Common::Win32;
using Common::WString;

struct TokenObject {
  Common::Identity identity;
  bool impersonation = false;
};

HandleTable<TokenObject>& Tokens() {
  static HandleTable<TokenObject>* table = new HandleTable<TokenObject>(0x20000000);
  return *table;
}

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// Privileges by name, with the capability that stands for each (-1: every user holds it).
struct Privilege {
  const char* name;
  int capability;
};

const Privilege kPrivileges[] = {
    {"SeChangeNotifyPrivilege", -1},
    {"SeCreateSymbolicLinkPrivilege", -1},
    {"SeBackupPrivilege", CAP_DAC_READ_SEARCH},
    {"SeRestorePrivilege", CAP_DAC_OVERRIDE},
    {"SeTakeOwnershipPrivilege", CAP_CHOWN},
    {"SeSecurityPrivilege", CAP_AUDIT_CONTROL},
    {"SeDebugPrivilege", CAP_SYS_PTRACE},
    {"SeShutdownPrivilege", CAP_SYS_BOOT},
    {"SeSystemtimePrivilege", CAP_SYS_TIME},
    {"SeLoadDriverPrivilege", CAP_SYS_MODULE},
    {"SeIncreaseBasePriorityPrivilege", CAP_SYS_NICE},
    {"SeIncreaseQuotaPrivilege", CAP_SYS_RESOURCE},
    {"SeImpersonatePrivilege", CAP_SETUID},
    {"SeAssignPrimaryTokenPrivilege", CAP_SETUID},
    {"SeTcbPrivilege", CAP_SYS_ADMIN},
    {"SeManageVolumePrivilege", CAP_SYS_ADMIN},
    {"SeSystemEnvironmentPrivilege", CAP_SYS_ADMIN},
};
constexpr DWORD kPrivilegeCount = sizeof(kPrivileges) / sizeof(kPrivileges[0]);

// The LUID of a privilege is its place in the table, from 1.
bool LookupPrivilege(const char* name, DWORD& luid) {
  if (name != nullptr) {
    for (DWORD i = 0; i < kPrivilegeCount; ++i) {
      if (strcasecmp(kPrivileges[i].name, name) == 0) {
        luid = i + 1;
        return true;
      }
    }
  }
  SetLastError(Win32::kNoSuchPrivilege);
  return false;
}

// The calling thread's capability sets.
struct Capabilities {
  __user_cap_data_struct data[2];
};

bool ReadCapabilities(Capabilities& caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  if (syscall(SYS_capget, &header, caps.data) != 0) return Fail(Common::Win32FromErrno(errno));
  return true;
}

bool HasBit(const __u32* words, int bit) { return (words[bit / 32] >> (bit % 32)) & 1u; }

bool PrivilegeHeld(const Capabilities& caps, int capability) {
  if (capability < 0) return true;
  const __u32 permitted[2] = {caps.data[0].permitted, caps.data[1].permitted};
  return HasBit(permitted, capability);
}

bool PrivilegeEnabled(const Capabilities& caps, int capability) {
  if (capability < 0) return true;
  const __u32 effective[2] = {caps.data[0].effective, caps.data[1].effective};
  return HasBit(effective, capability);
}

// The token's identity, opening the effective one when `token` is null.
Common::Identity IdentityOf(TokenHandle token) {
  if (token == nullptr) {
    Common::Identity identity = Common::ThreadIdentity();
    return identity != nullptr ? identity : Common::ProcessIdentity();
  }
  const Common::Identity identity = TokenIdentity(token);
  if (identity == nullptr) SetLastError(Win32::kInvalidHandle);
  return identity;
}

bool LookupUserId(const std::string& name, uint32_t& uid) {
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    const int rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    uid = found->pw_uid;
    return true;
  }
}

bool LookupGroupId(const std::string& name, uint32_t& gid) {
  std::vector<char> buffer(1024);
  for (;;) {
    group entry;
    group* found = nullptr;
    const int rc = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    gid = found->gr_gid;
    return true;
  }
}

// The computer's name as a domain: the host name up to its first dot, in capitals.
std::string ComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) return std::string();
  std::string name(host);
  name = name.substr(0, name.find('.'));
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// A zeroed buffer for a token information record and the SIDs it points to.
std::unique_ptr<uint8_t[]> Allocate(size_t size) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
  std::memset(buffer.get(), 0, size);
  return buffer;
}

}  // namespace

TokenHandle MakeToken(Common::Identity identity, bool impersonation) {
  if (identity == nullptr) identity = Common::ProcessIdentity();
  return reinterpret_cast<TokenHandle>(Tokens().Add(TokenObject{std::move(identity), impersonation}));
}

bool OpenThreadToken(DWORD, bool, TokenHandle* token) {
  if (token == nullptr) return Fail(Win32::kInvalidParameter);
  Common::Identity identity = Common::ThreadIdentity();
  if (identity == nullptr) return Fail(Win32::kNoToken);
  *token = MakeToken(std::move(identity), true);
  return true;
}

bool OpenProcessToken(DWORD, TokenHandle* token) {
  if (token == nullptr) return Fail(Win32::kInvalidParameter);
  *token = MakeToken(Common::ProcessIdentity(), false);
  return true;
}

TokenHandle OpenEffectiveToken(DWORD access, bool open_as_self) {
  TokenHandle token = InvalidToken();
  if (OpenThreadToken(access, open_as_self, &token)) return token;
  if (GetLastError() != Win32::kNoToken) return InvalidToken();
  if (OpenProcessToken(access, &token)) return token;
  return InvalidToken();
}

bool CloseToken(TokenHandle token) {
  if (!Tokens().Remove(reinterpret_cast<uintptr_t>(token))) return Fail(Win32::kInvalidHandle);
  return true;
}

Common::Identity TokenIdentity(TokenHandle token) {
  TokenObject object;
  if (!Tokens().Find(reinterpret_cast<uintptr_t>(token), object)) return nullptr;
  return object.identity;
}

std::unique_ptr<uint8_t[]> GetTokenInfo(TokenInformationClass information, TokenHandle token) {
  TokenObject object;
  if (token == nullptr) {
    object.identity = Common::ThreadIdentity();
    object.impersonation = object.identity != nullptr;
    if (object.identity == nullptr) object.identity = Common::ProcessIdentity();
  } else if (!Tokens().Find(reinterpret_cast<uintptr_t>(token), object)) {
    SetLastError(Win32::kInvalidHandle);
    return nullptr;
  }
  const Common::IdentityRecord& record = *object.identity;
  switch (information) {
    case TokenUser: {
      const SidBuffer sid = UnixUserSid(record.uid);
      const size_t sid_size = GetLengthSid(sid.get());
      auto buffer = Allocate(sizeof(TOKEN_USER) + sid_size);
      auto* user = reinterpret_cast<TOKEN_USER*>(buffer.get());
      uint8_t* place = buffer.get() + sizeof(TOKEN_USER);
      std::memcpy(place, sid.get(), sid_size);
      user->User.Sid = place;
      return buffer;
    }
    case TokenGroups: {
      const size_t count = record.gids.size();
      const size_t header = sizeof(TOKEN_GROUPS) + (count > 0 ? count - 1 : 0) * sizeof(SID_AND_ATTRIBUTES);
      const size_t sid_size = GetLengthSid(UnixGroupSid(0).get());
      auto buffer = Allocate(header + count * sid_size);
      auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.get());
      groups->GroupCount = static_cast<DWORD>(count);
      for (size_t i = 0; i < count; ++i) {
        uint8_t* place = buffer.get() + header + i * sid_size;
        std::memcpy(place, UnixGroupSid(record.gids[i]).get(), sid_size);
        groups->Groups[i].Sid = place;
        groups->Groups[i].Attributes = SE_GROUP_ENABLED;
      }
      return buffer;
    }
    case TokenPrivileges: {
      Capabilities caps;
      if (!ReadCapabilities(caps)) return nullptr;
      std::vector<LUID_AND_ATTRIBUTES> held;
      for (DWORD i = 0; i < kPrivilegeCount; ++i) {
        if (!PrivilegeHeld(caps, kPrivileges[i].capability)) continue;
        const DWORD attributes = PrivilegeEnabled(caps, kPrivileges[i].capability) ? SE_PRIVILEGE_ENABLED : 0;
        held.push_back(LUID_AND_ATTRIBUTES{LUID{i + 1, 0}, attributes});
      }
      const size_t size = sizeof(TOKEN_PRIVILEGES) + (held.empty() ? 0 : held.size() - 1) * sizeof(LUID_AND_ATTRIBUTES);
      auto buffer = Allocate(size);
      auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.get());
      privileges->PrivilegeCount = static_cast<DWORD>(held.size());
      for (size_t i = 0; i < held.size(); ++i) privileges->Privileges[i] = held[i];
      return buffer;
    }
    case TokenType:
    case TokenElevationType: {
      auto buffer = Allocate(sizeof(DWORD));
      const DWORD value = information == TokenElevationType ? kTokenElevationTypeDefault
                          : object.impersonation          ? kTokenImpersonation
                                                          : kTokenPrimary;
      std::memcpy(buffer.get(), &value, sizeof(value));
      return buffer;
    }
    default:
      SetLastError(Win32::kInvalidParameter);
      return nullptr;
  }
}

bool EnablePrivilege(const char* name, TokenHandle token, bool enable) {
  DWORD luid = 0;
  if (!LookupPrivilege(name, luid)) return false;
  if (IdentityOf(token) == nullptr) return false;
  const int capability = kPrivileges[luid - 1].capability;
  Capabilities caps;
  if (!ReadCapabilities(caps)) return false;
  if (!PrivilegeHeld(caps, capability)) return Fail(Win32::kNotAllAssigned);
  if (capability >= 0 && PrivilegeEnabled(caps, capability) != enable) {
    __u32& effective = caps.data[capability / 32].effective;
    const __u32 bit = 1u << (capability % 32);
    effective = enable ? (effective | bit) : (effective & ~bit);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capset, &header, caps.data) != 0) return Fail(Common::Win32FromErrno(errno));
  }
  SetLastError(0);
  return true;
}

namespace {

// Sets the bits of `mask` in the calling thread's effective set (or clears them).
bool ChangeEffective(uint64_t mask, bool raise) {
  Capabilities caps;
  if (!ReadCapabilities(caps)) return false;
  for (int word = 0; word < 2; ++word) {
    const __u32 bits = static_cast<__u32>(mask >> (32 * word));
    caps.data[word].effective = raise ? (caps.data[word].effective | bits) : (caps.data[word].effective & ~bits);
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, caps.data) == 0;
}

}  // namespace

bool capability_effective(int capability) {
  Capabilities caps;
  return ReadCapabilities(caps) && PrivilegeEnabled(caps, capability);
}

capability_scope::capability_scope(std::initializer_list<int> capabilities) {
  Capabilities caps;
  if (!ReadCapabilities(caps)) return;
  uint64_t wanted = 0;
  for (const int capability : capabilities)
    if (capability >= 0 && capability < 64 && PrivilegeHeld(caps, capability) && !PrivilegeEnabled(caps, capability))
      wanted |= uint64_t{1} << capability;
  if (wanted != 0 && ChangeEffective(wanted, true)) raised_ = wanted;
}

capability_scope::~capability_scope() {
  if (raised_ != 0) ChangeEffective(raised_, false);
}

bool TokenHasPrivilege(const char* name, TokenHandle token, bool* token_read) {
  if (token_read != nullptr) *token_read = false;
  const std::unique_ptr<uint8_t[]> info = GetTokenInfo(TokenPrivileges, token);
  if (info == nullptr) return false;
  if (token_read != nullptr) *token_read = true;
  DWORD luid = 0;
  if (!LookupPrivilege(name, luid)) return false;
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(info.get());
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
    if (privileges->Privileges[i].Luid.LowPart == luid) return true;
  return false;
}

bool IsLimitedToken(TokenHandle token) {
  if (IdentityOf(token) == nullptr) return false;
  SetLastError(0);
  return false;
}

// No token is ever limited here, so the token stays as it is.
bool UseLinkedTokenIfLimited(TokenHandle&) { return true; }

bool GetUserSidText(Common::WChar* buffer, TokenHandle token) {
  uint32_t uid;
  if (token == nullptr) {
    // Only the user counts: the process's groups and name are not looked up.
    const Common::Identity thread = Common::ThreadIdentity();
    uid = thread != nullptr ? thread->uid : static_cast<uint32_t>(geteuid());
  } else {
    const Common::Identity identity = IdentityOf(token);
    if (identity == nullptr) return false;
    uid = identity->uid;
  }
  return SidToText(buffer, UnixUserSid(uid).get());
}

SidBuffer AccountNameToSid(const Common::WChar* account, const Common::WChar* system) {
  if (account == nullptr) {
    SetLastError(Win32::kInvalidParameter);
    return nullptr;
  }
  const std::string computer = ComputerName();
  if (system != nullptr && system[0] != 0) {
    std::string host = Common::ToUtf8(system);
    if (host.compare(0, 2, "\\\\") == 0) host.erase(0, 2);
    if (!SameNameIgnoringCase(host, computer) && host != "." && !SameNameIgnoringCase(host, "localhost")) {
      SetLastError(Win32::kNotSupported);
      return nullptr;
    }
  }
  std::string name = Common::ToUtf8(account);
  const size_t slash = name.find('\\');
  std::string domain;
  if (slash != std::string::npos) {
    domain = name.substr(0, slash);
    name.erase(0, slash + 1);
  }
  if (SameNameIgnoringCase(name, "Everyone") && (domain.empty())) return MakeSid(1, {0});
  if (SameNameIgnoringCase(name, "ANONYMOUS LOGON") && (domain.empty() || SameNameIgnoringCase(domain, "NT AUTHORITY")))
    return MakeSid(5, {7});
  if (domain.empty() || domain == "." || SameNameIgnoringCase(domain, computer)) {
    uint32_t id = 0;
    if (!name.empty() && LookupUserId(name, id)) return UnixUserSid(id);
    if (!name.empty() && LookupGroupId(name, id)) return UnixGroupSid(id);
  }
  SetLastError(Win32::kNoneMapped);
  return nullptr;
}

SidBuffer DomainUserToSid(const Common::WChar* domain, const Common::WChar* user) {
  WString name;
  if (domain != nullptr && domain[0] != 0) {
    name = domain;
    name += u'\\';
  }
  if (user != nullptr) name += user;
  if (name.size() > 259) {
    SetLastError(Win32::kInvalidParameter);
    return nullptr;
  }
  return AccountNameToSid(name.c_str(), nullptr);
}

bool GetUserAccountName(Common::WChar* domain, Common::WChar* name, TokenHandle token) {
  if (domain == nullptr || name == nullptr) return Fail(Win32::kInvalidParameter);
  domain[0] = 0;
  name[0] = 0;
  const Common::Identity identity = IdentityOf(token);
  if (identity == nullptr) return false;
  std::string user = identity->name;
  if (user.empty()) user = Common::UserNameOfUid(identity->uid);
  if (user.empty()) return Fail(Win32::kNoneMapped);
  WString wide_user = Common::FromUtf8(user);
  WString wide_domain = Common::FromUtf8(ComputerName());
  wide_user.resize(std::min(wide_user.size(), kAccountNameBufferLength - 1));
  wide_domain.resize(std::min(wide_domain.size(), kAccountNameBufferLength - 1));
  std::memcpy(name, wide_user.c_str(), (wide_user.size() + 1) * sizeof(Common::WChar));
  std::memcpy(domain, wide_domain.c_str(), (wide_domain.size() + 1) * sizeof(Common::WChar));
  return true;
}

}  // namespace Windows
