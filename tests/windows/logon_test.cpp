// The password logon: the stand-in answers not supported for every kind of logon, and a logon a
// test installs answers in its place until it is taken away again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/identity.h"
#include "common/system_messages.h"
#include "windows/last_error.h"
#include "windows/logon.h"
#include "windows/token.h"

namespace {

using namespace Windows;

struct Seen {
  std::u16string user, domain, password;
  bool domain_given = false;
  DWORD logon_type = 0;
};
Seen g_seen;

bool AcceptingLogon(const Common::WChar* user, const Common::WChar* domain, const Common::WChar* password,
                    DWORD logon_type, TokenHandle* token) {
  g_seen = {user, domain != nullptr ? domain : u"", password != nullptr ? password : u"", domain != nullptr,
            logon_type};
  *token = MakeToken(Common::MakeIdentity(4242, {4243}, "bob"), false);
  return true;
}

bool RefusingLogon(const Common::WChar*, const Common::WChar*, const Common::WChar*, DWORD, TokenHandle*) {
  SetLastError(Common::Win32::kAccessDenied);
  return false;
}

TEST(LogonUserW, StandInAnswersNotSupported) {
  const DWORD types[] = {LOGON32_LOGON_INTERACTIVE, LOGON32_LOGON_NETWORK};
  const Common::WChar* domains[] = {nullptr, u".", u"DOM"};
  for (DWORD type : types) {
    for (const Common::WChar* domain : domains) {
      TokenHandle token = reinterpret_cast<TokenHandle>(uintptr_t{1});
      SetLastError(0);
      EXPECT_FALSE(LogonUserW(u"bob", domain, u"pw", type, LOGON32_PROVIDER_DEFAULT, &token));
      EXPECT_EQ(GetLastError(), Common::Win32::kNotSupported);
      EXPECT_EQ(token, nullptr);
    }
  }
  SetLastError(0);
  EXPECT_FALSE(LogonUserW(nullptr, nullptr, nullptr, LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, nullptr));
  EXPECT_EQ(GetLastError(), Common::Win32::kNotSupported);
}

TEST(LogonUserW, InstalledLogonAnswersUntilRemoved) {
  EXPECT_EQ(SetLogonUserHook(AcceptingLogon), nullptr);
  TokenHandle token = nullptr;
  ASSERT_TRUE(LogonUserW(u"bob", u"DOM", u"pw", LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(g_seen.user, u"bob");
  EXPECT_EQ(g_seen.domain, u"DOM");
  EXPECT_EQ(g_seen.password, u"pw");
  EXPECT_EQ(g_seen.logon_type, LOGON32_LOGON_NETWORK);
  const Common::Identity identity = TokenIdentity(token);
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->uid, 4242u);
  EXPECT_TRUE(CloseToken(token));
  // Without a token to fill the installed logon is not asked.
  EXPECT_FALSE(LogonUserW(u"bob", nullptr, u"pw", LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, nullptr));
  EXPECT_EQ(GetLastError(), Common::Win32::kNotSupported);

  EXPECT_EQ(SetLogonUserHook(RefusingLogon), &AcceptingLogon);
  token = nullptr;
  EXPECT_FALSE(LogonUserW(u"bob", nullptr, u"bad", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), Common::Win32::kAccessDenied);
  EXPECT_EQ(token, nullptr);

  EXPECT_EQ(SetLogonUserHook(nullptr), &RefusingLogon);
  EXPECT_FALSE(LogonUserW(u"bob", nullptr, u"pw", LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), Common::Win32::kNotSupported);
}

}  // namespace
