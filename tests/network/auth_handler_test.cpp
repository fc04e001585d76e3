#include "network/auth_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/identity.h"
#include "common/text.h"
#include "support/child_test.h"
#include "windows/logon.h"
#include "windows/token.h"

namespace {

using Network::ClientAuthHandler;
using Network::ServerAuthHandler;

// Runs an exchange as the connectivity layer drives it; the last answer of either side.
uint32_t Exchange(ClientAuthHandler& client, ServerAuthHandler& server) {
  std::vector<uint8_t> to_server(std::max<uint32_t>(client.GetMaxTokenSize(), 1));
  std::vector<uint8_t> to_client(Network::kGssMaxTokenSize);
  uint32_t length = static_cast<uint32_t>(to_server.size());
  uint32_t client_answer = client.Step(nullptr, 0, to_server.data(), &length);
  for (int round = 0; round < 10; ++round) {
    if (client_answer == Network::kStepFailed) return client_answer;
    uint32_t back = static_cast<uint32_t>(to_client.size());
    const uint32_t server_answer = server.Step(to_server.data(), length, to_client.data(), &back);
    if (server_answer == Network::kStepFailed) return server_answer;
    if (client_answer == Network::kStepFinished) return server_answer;
    length = static_cast<uint32_t>(to_server.size());
    client_answer = client.Step(to_client.data(), back, to_server.data(), &length);
    if (server_answer == Network::kStepFinished) return client_answer;
  }
  return Network::kStepFailed;
}

std::string HostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

TEST(AuthHandler, SupportedMethods) {
  const uint16_t client = Network::GetClientAuthProvider().GetSupportedMethods();
  const uint16_t server = Network::GetServerAuthProvider().GetSupportedMethods();
  EXPECT_NE(client & Network::kAuthPipeToken, 0);
  EXPECT_NE(server & Network::kAuthPipeToken, 0);
  EXPECT_EQ(server & (Network::kAuthNtlm | Network::kAuthNegotiate), 0);
  EXPECT_EQ(server | Network::kAuthNtlm | Network::kAuthNegotiate,
            client | Network::kAuthNtlm | Network::kAuthNegotiate);
}

// NTLM and Negotiate between the handlers, the acceptor's users from a file the test makes. Each
// test runs in a child process: gss-ntlmssp leaks the digests it fetches, which LeakSanitizer sees
// only with full stacks, so the child gets those and a suppression of that library.
class GssAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    if ((Network::GetClientAuthProvider().GetSupportedMethods() & Network::kAuthNtlm) == 0)
      GTEST_SKIP() << "GSSAPI offers no NTLM mechanism here";
    me_ = Common::UserNameOfUid(::geteuid());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = std::string(info->test_suite_name()) + "." + info->name();
    if (velrun_test::ChildTestWanted(test)) {
      in_child_ = true;
      return;
    }
    char folder[] = "/tmp/velrun-ntlm-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    std::ofstream(folder_ + "/users") << "TESTDOM:alice:secret\n" << HostName() << ":" << me_ << ":mine\n";
    std::ofstream(folder_ + "/lsan") << "leak:gssntlmssp.so\n";
    std::string output;
    EXPECT_EQ(velrun_test::RunTestInChild(test,
                                          {"NTLM_USER_FILE=" + folder_ + "/users",
                                           "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0",
                                           "LSAN_OPTIONS=suppressions=" + folder_ + "/lsan"},
                                          folder_ + "/out", &output),
              0)
        << output;
  }
  void TearDown() override {
    Common::ClearThreadIdentity();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  uint32_t Run(uint16_t method, const std::string& user, const std::string& password,
               Common::Identity* identity = nullptr) {
    auto client = Network::GetClientAuthProvider().CreateHandler(method, u"velrun/localhost", Common::FromUtf8(user),
                                                                 Common::FromUtf8(password));
    auto server = Network::GetServerAuthProvider().CreateHandler(method);
    const uint32_t answer = Exchange(*client, *server);
    if (answer == Network::kStepFinished && identity != nullptr) {
      EXPECT_TRUE(server->Impersonate());
      *identity = Common::ThreadIdentity();
      EXPECT_TRUE(server->RevertToSelf());
      EXPECT_EQ(Common::ThreadIdentity(), nullptr);
    }
    return answer;
  }

  std::string folder_;
  std::string me_;
  bool in_child_ = false;
};

TEST_F(GssAuth, NtlmAndNegotiateSetTheIdentity) {
  if (!in_child_) return;
  const uint16_t offered = Network::GetServerAuthProvider().GetSupportedMethods();
  for (uint16_t method : {Network::kAuthNtlmOffered, Network::kAuthNegotiateOffered}) {
    if ((offered & method) == 0) continue;
    SCOPED_TRACE(method);
    Common::Identity identity;
    // A user of another domain stands as "nobody" carrying the name.
    ASSERT_EQ(Run(method, "TESTDOM\\alice", "secret", &identity), Network::kStepFinished);
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->name, "TESTDOM\\alice");
    EXPECT_EQ(Common::UserNameOfUid(identity->uid), "nobody");
    // The same user as name@domain.
    EXPECT_EQ(Run(method, "alice@TESTDOM", "secret"), Network::kStepFinished);
    // A user of this computer is the local account.
    ASSERT_EQ(Run(method, HostName() + "\\" + me_, "mine", &identity), Network::kStepFinished);
    EXPECT_EQ(identity->uid, ::geteuid());
    EXPECT_EQ(identity->name, me_);
    // A wrong password fails.
    EXPECT_EQ(Run(method, "TESTDOM\\alice", "wrong"), Network::kStepFailed);
  }
}

TEST_F(GssAuth, ServerRefusesTokensThatDoNotFit) {
  if (!in_child_) return;
  auto server = Network::GetServerAuthProvider().CreateHandler(Network::kAuthNtlmOffered);
  std::vector<uint8_t> garbage(64, 0xA5), out(Network::kGssMaxTokenSize);
  uint32_t length = static_cast<uint32_t>(out.size());
  EXPECT_EQ(server->Step(garbage.data(), static_cast<uint32_t>(garbage.size()), out.data(), &length),
            Network::kStepFailed);
  std::vector<uint8_t> huge(Network::kGssMaxTokenSize + 1, 0);
  EXPECT_EQ(server->Step(huge.data(), static_cast<uint32_t>(huge.size()), out.data(), &length), Network::kStepFailed);
  EXPECT_FALSE(server->Impersonate());
  // A client whose output buffer is too small fails instead of writing past it.
  auto client = Network::GetClientAuthProvider().CreateHandler(Network::kAuthNtlmOffered, u"velrun/localhost",
                                                               u"TESTDOM\\alice", u"secret");
  uint8_t small[4];
  uint32_t capacity = sizeof small;
  EXPECT_EQ(client->Step(nullptr, 0, small, &capacity), Network::kStepFailed);
}

TEST(AuthHandler, PipeTokenTakesThePeersIdentity) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ucred credentials{};
  socklen_t size = sizeof credentials;
  ASSERT_EQ(::getsockopt(fds[1], SOL_SOCKET, SO_PEERCRED, &credentials, &size), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  const Network::PeerIdentity peer{credentials.pid, credentials.uid, credentials.gid};

  auto client = Network::GetClientAuthProvider().CreateHandler(Network::kAuthPipeToken, u"", u"", u"");
  ASSERT_EQ(client->GetMaxTokenSize(), 8u);
  uint8_t token[8];
  uint32_t length = sizeof token;
  ASSERT_EQ(client->Step(nullptr, 0, token, &length), Network::kStepFinished);
  ASSERT_EQ(length, 8u);

  auto server = Network::GetServerAuthProvider().CreateHandler(Network::kAuthPipeToken, &peer);
  uint32_t out = 99;
  EXPECT_EQ(server->Step(token, 7, nullptr, &out), Network::kStepFailed);
  EXPECT_EQ(server->Step(token, 8, nullptr, &out), Network::kStepFinished);
  EXPECT_EQ(out, 0u);
  ASSERT_TRUE(server->Impersonate());
  ASSERT_NE(Common::ThreadIdentity(), nullptr);
  EXPECT_EQ(Common::ThreadIdentity()->uid, credentials.uid);
  EXPECT_EQ(Common::ThreadIdentity()->gids.front(), credentials.gid);
  EXPECT_TRUE(server->RevertToSelf());
  EXPECT_EQ(Common::ThreadIdentity(), nullptr);

  // Another process id than the peer's, or no peer at all, is refused.
  uint8_t other[8];
  std::memcpy(other, token, 8);
  other[0] ^= 1;
  auto refusing = Network::GetServerAuthProvider().CreateHandler(Network::kAuthPipeToken, &peer);
  EXPECT_EQ(refusing->Step(other, 8, nullptr, &out), Network::kStepFailed);
  EXPECT_FALSE(refusing->Impersonate());
  auto unknown = Network::GetServerAuthProvider().CreateHandler(Network::kAuthPipeToken);
  EXPECT_EQ(unknown->Step(token, 8, nullptr, &out), Network::kStepFailed);
}

struct LogonSeen {
  std::u16string user, domain, password;
  bool domain_given = false;
};
LogonSeen g_seen;

bool TestLogon(const Common::WChar* user, const Common::WChar* domain, const Common::WChar* password, Windows::DWORD,
               Windows::TokenHandle* token) {
  g_seen = {user, domain != nullptr ? domain : u"", password, domain != nullptr};
  *token = Windows::MakeToken(Common::MakeIdentity(4242, {4243}, "bob"), false);
  return true;
}

TEST(AuthHandler, LogonTokenAndItsChecks) {
  auto client =
      Network::GetClientAuthProvider().CreateHandler(Network::kAuthLogon, u"", u"DOM\\bob", u"pw");
  const std::vector<uint8_t> expected{'D', 0, 'O', 0, 'M', 0, '\\', 0, 'b', 0, 'o', 0, 'b', 0, 0, 0, 'p', 0, 'w', 0, 0, 0};
  ASSERT_EQ(client->GetMaxTokenSize(), expected.size());
  std::vector<uint8_t> token(64);
  uint32_t length = 4;
  EXPECT_EQ(client->Step(nullptr, 0, token.data(), &length), Network::kStepFailed);
  length = static_cast<uint32_t>(token.size());
  ASSERT_EQ(client->Step(nullptr, 0, token.data(), &length), Network::kStepFinished);
  token.resize(length);
  EXPECT_EQ(token, expected);
  length = 64;
  EXPECT_EQ(client->Step(nullptr, 0, token.data(), &length), Network::kStepFailed);  // given out once

  auto step = [](const std::vector<uint8_t>& input) {
    auto server = Network::GetServerAuthProvider().CreateHandler(Network::kAuthLogon);
    uint32_t out = 0;
    return server->Step(input.data(), static_cast<uint32_t>(input.size()), nullptr, &out);
  };
  EXPECT_EQ(step({'b', 0, 0, 0, 0}), Network::kStepFailed);        // odd length
  EXPECT_EQ(step({'b', 0, 'x', 0}), Network::kStepFailed);         // no final 0 unit
  EXPECT_EQ(step(expected), Network::kStepFailed);                 // no logon here

  Windows::SetLogonUserHook(TestLogon);
  auto server = Network::GetServerAuthProvider().CreateHandler(Network::kAuthLogon);
  uint32_t out = 7;
  EXPECT_EQ(server->Step(expected.data(), static_cast<uint32_t>(expected.size()), nullptr, &out),
            Network::kStepFinished);
  Windows::SetLogonUserHook(nullptr);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(g_seen.user, u"bob");
  EXPECT_EQ(g_seen.domain, u"DOM");
  EXPECT_EQ(g_seen.password, u"pw");
  ASSERT_TRUE(server->Impersonate());
  EXPECT_EQ(Common::ThreadIdentity()->uid, 4242u);
  EXPECT_TRUE(server->RevertToSelf());
}

TEST(AuthHandler, NoneAndAnonymous) {
  auto client = Network::GetClientAuthProvider().CreateHandler(Network::kAuthNone, u"", u"", u"");
  uint32_t length = 5;
  EXPECT_EQ(client->Step(nullptr, 0, nullptr, &length), Network::kStepFinished);
  EXPECT_EQ(length, 5u);  // no token
  auto none = Network::GetServerAuthProvider().CreateHandler(Network::kAuthNone);
  EXPECT_EQ(none->Step(nullptr, 0, nullptr, &length), Network::kStepFinished);
  EXPECT_TRUE(none->Impersonate());
  EXPECT_EQ(Common::ThreadIdentity(), nullptr);
  auto anonymous = Network::GetServerAuthProvider().CreateHandler(Network::kAuthAnonymous);
  EXPECT_EQ(anonymous->Step(nullptr, 0, nullptr, &length), Network::kStepFinished);
  ASSERT_TRUE(anonymous->Impersonate());
  ASSERT_NE(Common::ThreadIdentity(), nullptr);
  EXPECT_EQ(Common::ThreadIdentity()->name, "nobody");
  EXPECT_TRUE(anonymous->RevertToSelf());
  EXPECT_EQ(Common::ThreadIdentity(), nullptr);
  auto unknown = Network::GetServerAuthProvider().CreateHandler(7);
  EXPECT_EQ(unknown->Step(nullptr, 0, nullptr, &length), Network::kStepFailed);
}

}  // namespace
