#include "connectivity/current_token.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/identity.h"
#include "common/text.h"
#include "connectivity/external_token.h"
#include "connectivity/operational_context_slot.h"
#include "connectivity/token_impersonation.h"
#include "support/trace_capture.h"
#include "windows/last_error.h"
#include "windows/logon.h"

namespace {

using Connectivity::ExternalToken;
using Connectivity::GetExternalTokenAccessor;
using Connectivity::SecurityToken;
using Connectivity::WindowsToken;

uint32_t UidOf(SecurityToken* token) {
  auto* windows = dynamic_cast<WindowsToken*>(token);
  if (windows == nullptr) return UINT32_MAX;
  const Common::Identity identity = Windows::TokenIdentity(windows->GetHandle());
  return identity != nullptr ? identity->uid : UINT32_MAX;
}

class CurrentTokenTest : public ::testing::Test {
 protected:
  void TearDown() override {
    GetExternalTokenAccessor().Clear();
    Common::ClearThreadIdentity();
    Windows::SetLogonUserHook(nullptr);
  }
};

TEST_F(CurrentTokenTest, ExternalTokenThenThreadIdentityThenProcess) {
  std::unique_ptr<SecurityToken> token = Connectivity::GetCurrentToken();
  EXPECT_EQ(UidOf(token.get()), static_cast<uint32_t>(::geteuid()));

  Common::SetThreadIdentity(Common::MakeIdentity(4321, {4321}, "impersonated"));
  token = Connectivity::GetCurrentToken();
  EXPECT_EQ(UidOf(token.get()), 4321u);

  GetExternalTokenAccessor().Set(std::make_unique<ExternalToken>(7, Common::MakeIdentity(99, {99}, "caller")));
  ASSERT_FALSE(Connectivity::GetCurrentTokenOrError(token));
  auto* external = dynamic_cast<ExternalToken*>(token.get());
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->GetType(), 7);
  EXPECT_EQ(external->GetIdentity()->uid, 99u);
}

TEST_F(CurrentTokenTest, AdministratorIsRootAndOnlyWindowsTokensCanBeAsked) {
  for (const uint32_t uid : {0u, 1000u}) {
    WindowsToken token(Windows::MakeToken(Common::MakeIdentity(uid, {uid}, ""), true));
    bool administrator = uid != 0;
    EXPECT_FALSE(Connectivity::IsAdministrator(token, administrator));
    EXPECT_EQ(administrator, uid == 0) << uid;
  }
  ExternalToken external(1, Common::MakeIdentity(0, {0}, "root"));
  bool administrator = false;
  const Common::Error error = Connectivity::IsAdministrator(external, administrator);
  EXPECT_EQ(error.GetCode(), Connectivity::kErrorTokenType);
  EXPECT_EQ(Common::ToUtf8(error.GetText()), "Security token type is unknown.");
}

struct LogonCall {
  std::string user;
  std::string domain;
  bool as_process = false;
};
LogonCall g_logon;

bool RefusingLogon(const Common::WChar* user, const Common::WChar* domain, const Common::WChar*, Windows::DWORD,
                   Windows::TokenHandle*) {
  g_logon = {Common::ToUtf8(user), domain != nullptr ? Common::ToUtf8(domain) : "", Common::ThreadIdentity() == nullptr};
  Windows::SetLastError(Connectivity::kLogonFailure);
  return false;
}

bool AcceptingLogon(const Common::WChar* user, const Common::WChar*, const Common::WChar*, Windows::DWORD,
                    Windows::TokenHandle* token) {
  *token = Windows::MakeToken(Common::MakeIdentity(2000, {2000}, Common::ToUtf8(user)), false);
  return true;
}

TEST_F(CurrentTokenTest, LogonErrorsAndTheDomainSplit) {
  std::unique_ptr<SecurityToken> token;
  // The stand-in logs nobody on.
  Common::Error error = Connectivity::LogonUserToken(u"", u"bob", u"secret", token);
  EXPECT_EQ(error.GetCode(), Connectivity::kErrorNoToken);
  EXPECT_EQ(error.GetCause().GetNumberField("code"), Common::HResultFromWin32(50));

  // A wrong password: 0x40014 over 0xAF0011 over system error 1326, run outside the thread's
  // impersonation, which the thread has again afterwards.
  const Common::Identity caller = Common::MakeIdentity(4321, {4321}, "caller");
  Common::SetThreadIdentity(caller);
  Windows::SetLogonUserHook(&RefusingLogon);
  error = Connectivity::LogonUserToken(u"", u"DOM\\bob", u"wrong", token);
  EXPECT_EQ(error.GetCode(), Connectivity::kErrorLogonRefused);
  EXPECT_EQ(error.GetCause().GetCode(), Connectivity::kErrorNoToken);
  EXPECT_EQ(error.GetCause().GetCause().GetNumberField("code"), Common::HResultFromWin32(1326));
  EXPECT_EQ(g_logon.user, "bob");
  EXPECT_EQ(g_logon.domain, "DOM");
  EXPECT_TRUE(g_logon.as_process);
  EXPECT_EQ(Common::ThreadIdentity(), caller);
  EXPECT_EQ(token, nullptr);

  Windows::SetLogonUserHook(&AcceptingLogon);
  ASSERT_FALSE(Connectivity::LogonUserToken(u"DOM", u"alice", u"right", token));
  EXPECT_EQ(UidOf(token.get()), 2000u);
}

TEST_F(CurrentTokenTest, AScopeWhoseSavedTokenFailsTracesAndDoesNotRaise) {
  velrun_test::TraceCapture trace;
  const Common::Identity worker = Common::MakeIdentity(3000, {3000}, "worker");
  {
    // The saved token has no identity: acting as it again fails at the scope's end.
    Connectivity::TokenImpersonationScope scope(std::make_shared<ExternalToken>(1, worker),
                                                std::make_unique<ExternalToken>(1, nullptr));
    EXPECT_EQ(Common::ThreadIdentity(), worker);
  }
  EXPECT_EQ(Common::ThreadIdentity(), nullptr);
  bool traced = false;
  for (const auto& entry : trace.Errors()) {
    if (entry.first == 4 && entry.second.GetCode() == Connectivity::kErrorCannotImpersonate) traced = true;
  }
  EXPECT_TRUE(traced);
}

TEST_F(CurrentTokenTest, OperationalContextOfAnotherKindIsLeftAlone) {
  auto* marker = reinterpret_cast<Core::OperationalContext*>(0x1234);
  Core::OperationalContext* out = marker;
  EXPECT_FALSE(Connectivity::GetOperationalContext(&out, 2));
  EXPECT_EQ(out, marker);
  EXPECT_TRUE(Connectivity::GetOperationalContext(&out, Connectivity::kOperationalContextKind));
  EXPECT_EQ(out, nullptr);
}

}  // namespace
