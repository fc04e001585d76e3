// SIDs and their text form, tokens over identity records, privileges, accounts, the access-list
// builder and the network-connection answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "common/identity.h"
#include "common/system_messages.h"
#include "common/text.h"
#include "windows/last_error.h"
#include "windows/security_attributes.h"
#include "windows/sid.h"
#include "windows/token.h"
#include "windows/version.h"

namespace {

using namespace Windows;
using Common::WString;
namespace Win32 = Common::Win32;

WString TextThroughSid(const char16_t* text) {
  const PSID sid = TextToSid(text);
  if (sid == nullptr) return u"<null>";
  const WString out = SidText(sid);
  FreeSid(sid);
  return out;
}

TEST(SidTest, TextForms) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } kCases[] = {
      {u"S-1-5-32-544", u"S-1-5-32-544"},
      {u"S-1-0x5-0x20", u"S-1-5-32"},          // hexadecimal numbers
      {u"S-1-010-8", u"S-1-8-8"},              // leading 0: octal
      {u"S-1-1-0", u"S-1-1-0"},
      {u"S-1-5-1-2-3-4-5-6-7-8-9-10", u"S-1-5-1-2-3-4-5-6-7-8"},  // cut to eight
      {u"S-1-5-21abc", u"S-1-5-21"},           // trailing text ignored
      {u"S-1-5--1", u"S-1-5-4294967295"},      // low 32 bits of a negative number
      {u"S-1-0x123456789ABC-1", u"S-1-0x123456789abc-1"},  // authority beyond 32 bits: hex form
      {u"S-1-0x1000000000000", u"S-1-0"},      // only the low 48 bits of the authority
      {u"S-1-5", u"S-1-5"},
      {u"S-2-5", u"<null>"},
      {u"S-1", u"<null>"},
      {u"s-1-5", u"<null>"},
      {u"S-1-x", u"<null>"},
      {u"", u"<null>"},
  };
  for (const auto& c : kCases) EXPECT_EQ(TextThroughSid(c.in), c.out) << Common::ToUtf8(c.in);

  SetLastError(0);
  EXPECT_EQ(TextToSid(u"S-2-5"), nullptr);
  EXPECT_EQ(GetLastError(), Win32::kInvalidParameter);
  EXPECT_EQ(TextToSid(nullptr), nullptr);

  const BYTE nt_authority[6] = {0, 0, 0, 0, 0, 5};
  PSID sid = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(nt_authority, 2, 21, 1000, 0, 0, 0, 0, 0, 0, &sid));
  Common::WChar buffer[kSidTextBufferLength];
  ASSERT_TRUE(SidToText(buffer, sid));
  EXPECT_EQ(WString(buffer), u"S-1-5-21-1000");
  EXPECT_EQ(GetLengthSid(sid), 16u);
  FreeSid(sid);
  EXPECT_FALSE(SidToText(nullptr, UnixUserSid(1).get()));
  const uint8_t bad[8] = {2, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_FALSE(SidToText(buffer, bad));
  EXPECT_EQ(GetLastError(), Win32::kInvalidParameter);
}

TEST(SidTest, UnixIdentities) {
  EXPECT_EQ(SidText(UnixUserSid(1000).get()), u"S-1-22-1-1000");
  EXPECT_EQ(SidText(UnixGroupSid(27).get()), u"S-1-22-2-27");
  uint32_t id = 0;
  const PSID sid = TextToSid(u"S-1-22-1-4242");
  EXPECT_TRUE(SidToUnixUser(sid, id));
  EXPECT_EQ(id, 4242u);
  EXPECT_FALSE(SidToUnixGroup(sid, id));
  FreeSid(sid);
  EXPECT_FALSE(SidToUnixUser(MakeSid(5, {1, 2}).get(), id));
}

TEST(TokenTest, EffectiveTokenFollowsTheThreadsIdentity) {
  TokenHandle token = nullptr;
  SetLastError(0);
  EXPECT_FALSE(OpenThreadToken(0, true, &token));
  EXPECT_EQ(GetLastError(), Win32::kNoToken);

  token = OpenEffectiveToken(0, true);
  ASSERT_NE(token, InvalidToken());
  EXPECT_EQ(TokenIdentity(token)->uid, static_cast<uint32_t>(geteuid()));
  auto type = GetTokenInfo(TokenType, token);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(*reinterpret_cast<DWORD*>(type.get()), kTokenPrimary);
  EXPECT_TRUE(CloseToken(token));
  EXPECT_FALSE(CloseToken(token));
  EXPECT_EQ(GetLastError(), Win32::kInvalidHandle);
  EXPECT_EQ(GetTokenInfo(TokenUser, token), nullptr);

  const Common::ThreadIdentityScope scope(Common::MakeIdentity(4321, {77, 78}, "somebody"));
  token = OpenEffectiveToken(0, true);
  auto user = GetTokenInfo(TokenUser, token);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(SidText(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid), u"S-1-22-1-4321");
  auto groups = GetTokenInfo(TokenGroups, nullptr);
  ASSERT_NE(groups, nullptr);
  const auto* list = reinterpret_cast<TOKEN_GROUPS*>(groups.get());
  ASSERT_EQ(list->GroupCount, 2u);
  EXPECT_EQ(SidText(list->Groups[1].Sid), u"S-1-22-2-78");
  Common::WChar text[kSidTextBufferLength];
  ASSERT_TRUE(GetUserSidText(text, nullptr));
  EXPECT_EQ(WString(text), u"S-1-22-1-4321");
  Common::WChar domain[kAccountNameBufferLength];
  Common::WChar name[kAccountNameBufferLength];
  ASSERT_TRUE(GetUserAccountName(domain, name, token));
  EXPECT_EQ(WString(name), u"somebody");
  EXPECT_FALSE(IsLimitedToken(token));
  TokenHandle same = token;
  EXPECT_TRUE(UseLinkedTokenIfLimited(same));
  EXPECT_EQ(same, token);
  type = GetTokenInfo(TokenType, token);
  EXPECT_EQ(*reinterpret_cast<DWORD*>(type.get()), kTokenImpersonation);
  CloseToken(token);
}

TEST(TokenTest, PrivilegesAreCapabilities) {
  bool read = false;
  EXPECT_TRUE(TokenHasPrivilege("SeChangeNotifyPrivilege", nullptr, &read));
  EXPECT_TRUE(read);
  EXPECT_TRUE(EnablePrivilege("SeChangeNotifyPrivilege", nullptr, true));
  SetLastError(0);
  EXPECT_FALSE(EnablePrivilege("SeNoSuchPrivilege", nullptr, true));
  EXPECT_EQ(GetLastError(), Win32::kNoSuchPrivilege);
  // A privilege the token holds can be switched off and on; one it lacks gives false.
  const bool held = TokenHasPrivilege("SeBackupPrivilege", nullptr, nullptr);
  if (held) {
    EXPECT_TRUE(EnablePrivilege("SeBackupPrivilege", nullptr, false));
    EXPECT_TRUE(EnablePrivilege("SeBackupPrivilege", nullptr, true));
  } else {
    EXPECT_FALSE(EnablePrivilege("SeBackupPrivilege", nullptr, true));
    EXPECT_EQ(GetLastError(), Win32::kNotAllAssigned);
  }
}

TEST(TokenTest, AccountNames) {
  const auto everyone = AccountNameToSid(u"Everyone", nullptr);
  ASSERT_NE(everyone, nullptr);
  EXPECT_EQ(SidText(everyone.get()), u"S-1-1-0");
  EXPECT_EQ(SidText(DomainUserToSid(u"NT AUTHORITY", u"ANONYMOUS LOGON").get()), u"S-1-5-7");
  EXPECT_EQ(SidText(AccountNameToSid(u"root", nullptr).get()), u"S-1-22-1-0");
  EXPECT_EQ(SidText(DomainUserToSid(nullptr, u"root").get()), u"S-1-22-1-0");
  SetLastError(0);
  EXPECT_EQ(AccountNameToSid(u"no-such-user-velrun", nullptr), nullptr);
  EXPECT_EQ(GetLastError(), Win32::kNoneMapped);
  EXPECT_EQ(AccountNameToSid(u"root", u"\\\\far-away-host"), nullptr);
  EXPECT_EQ(GetLastError(), Win32::kNotSupported);
  EXPECT_EQ(DomainUserToSid(WString(300, u'd').c_str(), u"root"), nullptr);
  EXPECT_EQ(GetLastError(), Win32::kInvalidParameter);
}

TEST(SecurityAttributesTest, BuildsAndMergesEntries) {
  const SecurityAttributes::Entry everyone[] = {{u"S-1-1-0", 0xC0000000, 0}, {nullptr, 0, 0}};
  const SecurityAttributes::Entry anonymous[] = {{u"S-1-0x5-7", 0xC0000000, 0}, {u"S-1-1-0", 0xF01FF, 0}, {nullptr, 0, 0}};
  SecurityAttributes attributes(everyone);
  EXPECT_EQ(attributes.Error(), 0u);
  attributes.MergeFrom(SecurityAttributes(anonymous));
  EXPECT_EQ(attributes.Entries(), (std::vector<SecurityAttributes::AccessEntry>{{u"S-1-5-7", 0xC0000000, 0},
                                                                              {u"S-1-1-0", 0xF01FF, 0}}));

  const SecurityAttributes::Entry current[] = {{u"!CURUSER", 0xF003F, 2}, {nullptr, 0, 0}};
  const SecurityAttributes mine(current);
  ASSERT_EQ(mine.Entries().size(), 1u);
  EXPECT_EQ(mine.Entries()[0].sid, Common::WidenBytes("S-1-22-1-" + std::to_string(geteuid())));

  const SecurityAttributes::Entry broken[] = {{u"S-1-1-0", 1, 0}, {u"nobody", 1, 0}, {nullptr, 0, 0}};
  const SecurityAttributes failed(broken);
  EXPECT_EQ(failed.Error(), Win32::kInvalidParameter);
  EXPECT_FALSE(failed.HasAccessList());

  const SecurityAttributes::Entry none[] = {{nullptr, 0, 0}};
  EXPECT_FALSE(SecurityAttributes(none).HasAccessList());
  EXPECT_EQ(SecurityAttributes(none).Error(), 0u);
  const VersionOverride nine_x(k9xVersion);
  const SecurityAttributes old(everyone);
  EXPECT_FALSE(old.HasAccessList());
  EXPECT_EQ(old.Error(), 0u);
}

TEST(SecurityAttributesTest, NoNetworkConnectionsAndNoRelogonPackage) {
  EXPECT_EQ(GrantKernelObjectAccess(nullptr, UnixUserSid(0).get(), 1, 2, 0), Win32::kNotSupported);
  EXPECT_EQ(AddNetworkConnection(nullptr, nullptr, nullptr, nullptr, 0), Win32::kNotSupported);
  DWORD size = 0;
  EXPECT_EQ(GetUniversalName(u"/tmp", 1, nullptr, &size), Win32::kNotConnected);
  CancelServerConnections(true, u"");
  SetLastError(0);
  EXPECT_FALSE(IsRelogonPackageAvailable());
  EXPECT_EQ(GetLastError(), Win32::kNotSupported);
}

}  // namespace
