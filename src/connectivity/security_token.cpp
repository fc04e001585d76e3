#include "connectivity/security_token.h"

#include <mutex>

#include "common/line_tag.h"
#include "common/system_messages.h"
#include "windows/last_error.h"
#include "windows/sid.h"

namespace Connectivity {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("connectivity/security_token.cpp");

// Access to a thread's token (TOKEN_QUERY, TOKEN_IMPERSONATE, TOKEN_DUPLICATE, TOKEN_QUERY_SOURCE).
constexpr Windows::DWORD kTokenQuery = 0x0008;
constexpr Windows::DWORD kTokenCapture = 0x0008 | 0x0004 | 0x0002 | 0x0010;

// Guards the name and SID caches of every WindowsToken.
std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}

bool SidMatches(const Common::Identity& identity, const void* sid) {
  if (identity == nullptr || sid == nullptr) return false;
  uint32_t id = 0;
  if (Windows::SidToUnixUser(sid, id)) return id == identity->uid;
  if (Windows::SidToUnixGroup(sid, id)) {
    for (const uint32_t gid : identity->gids) {
      if (gid == id) return true;
    }
    return false;
  }
  const Common::WString text = Windows::SidText(sid);
  // The local administrators (S-1-5-32-544) are root; Everyone (S-1-1-0) holds every identity.
  if (text == u"S-1-5-32-544") return identity->uid == 0;
  return text == u"S-1-1-0";
}

}  // namespace

namespace Detail {

std::pair<Common::WString, Common::WString> AccountNameOf(const Common::Identity& identity) {
  if (identity == nullptr) return {};
  const Windows::TokenHandle token = Windows::MakeToken(identity, true);
  Common::WChar domain[Windows::kAccountNameBufferLength];
  Common::WChar user[Windows::kAccountNameBufferLength];
  const bool ok = Windows::GetUserAccountName(domain, user, token);
  Windows::CloseToken(token);
  if (!ok) return {};
  return {domain, user};
}

Common::WString SidStringOf(const Common::Identity& identity) {
  if (identity == nullptr) return Common::WString();
  return Windows::SidText(Windows::UnixUserSid(identity->uid).get());
}

bool IdentityHasSid(const Common::Identity& identity, const Common::WString& sid) {
  const Windows::PSID parsed = Windows::TextToSid(sid.c_str());
  if (parsed == nullptr) return false;
  const bool member = SidMatches(identity, parsed);
  Windows::FreeSid(parsed);
  return member;
}

bool IdentityIsInAccount(const Common::Identity& identity, const Common::WString& domain, const Common::WString& name) {
  const Windows::SidBuffer sid = Windows::DomainUserToSid(domain.c_str(), name.c_str());
  return sid != nullptr && SidMatches(identity, sid.get());
}

}  // namespace Detail

WindowsToken::~WindowsToken() { Windows::CloseToken(handle_); }

std::pair<Common::WString, Common::WString> WindowsToken::GetAccountName() {
  {
    std::lock_guard<std::mutex> hold(CacheLock());
    if (names_cached_) return {domain_, user_};
  }
  std::pair<Common::WString, Common::WString> names = Detail::AccountNameOf(Windows::TokenIdentity(handle_));
  if (names.second.empty()) return names;  // not cached: the next call tries again
  std::lock_guard<std::mutex> hold(CacheLock());
  domain_ = names.first;
  user_ = names.second;
  names_cached_ = true;
  return names;
}

Common::WString WindowsToken::GetSidString() {
  {
    std::lock_guard<std::mutex> hold(CacheLock());
    if (sid_cached_) return sid_;
  }
  Common::WString sid = Detail::SidStringOf(Windows::TokenIdentity(handle_));
  if (sid.empty()) return sid;
  std::lock_guard<std::mutex> hold(CacheLock());
  sid_ = sid;
  sid_cached_ = true;
  return sid;
}

bool WindowsToken::IsMemberOfAccount(const Common::WString& domain, const Common::WString& name) {
  return Detail::IdentityIsInAccount(Windows::TokenIdentity(handle_), domain, name);
}

bool WindowsToken::IsMemberOfSid(const Common::WString& sid) {
  return Detail::IdentityHasSid(Windows::TokenIdentity(handle_), sid);
}

std::unique_ptr<SecurityToken> WindowsToken::Clone() const {
  Common::Identity identity = Windows::TokenIdentity(handle_);
  if (identity == nullptr) return nullptr;
  auto clone = std::make_unique<WindowsToken>(Windows::MakeToken(std::move(identity), true));
  std::lock_guard<std::mutex> hold(CacheLock());
  clone->names_cached_ = names_cached_;
  clone->domain_ = domain_;
  clone->user_ = user_;
  clone->sid_cached_ = sid_cached_;
  clone->sid_ = sid_;
  return clone;
}

bool WindowsToken::Impersonate() {
  Common::ClearThreadIdentity();
  Common::Identity identity = Windows::TokenIdentity(handle_);
  if (identity == nullptr) {
    Windows::SetLastError(Common::Win32::kInvalidHandle);
    return false;
  }
  Common::SetThreadIdentity(std::move(identity));
  return true;
}

bool WindowsToken::Revert() {
  Common::ClearThreadIdentity();
  return true;
}

Common::Error ThreadHasToken(bool& has) {
  Windows::TokenHandle token = Windows::InvalidToken();
  if (Windows::OpenThreadToken(kTokenQuery, true, &token)) {
    Windows::CloseToken(token);
    has = true;
    return Common::Error();
  }
  const uint32_t code = Windows::GetLastError();
  if (code == Common::Win32::kNoToken) {
    has = false;
    return Common::Error();
  }
  return Common::Error::Create(VELRUN_TAG(1), kErrorTokenType).AddWin32Cause(code);
}

Common::Error CaptureThreadToken(std::unique_ptr<SecurityToken>& out) {
  Windows::TokenHandle token = Windows::InvalidToken();
  if (!Windows::OpenThreadToken(kTokenCapture, true, &token)) {
    return Common::Error::Create(VELRUN_TAG(2), kErrorNoToken).AddWin32Cause(Windows::GetLastError());
  }
  out = std::make_unique<WindowsToken>(token);
  return Common::Error();
}

}  // namespace Connectivity
