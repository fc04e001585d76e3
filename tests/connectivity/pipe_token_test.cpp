#include "connectivity/pipe_token.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/identity.h"
#include "network/pipe_impl.h"
#include "support/child_test.h"
#include "support/unix_socket.h"
#include "windows/last_error.h"

namespace {

using Connectivity::ExternalToken;
using Connectivity::WindowsToken;

Common::Error ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

// Records what is written to it; write `fail_at` (counting from 1) and all later ones fail.
class RecordingPipe : public Network::Pipe {
 public:
  explicit RecordingPipe(int fail_at = 0) : fail_at_(fail_at) {}
  bool SendHandle(uint32_t, const void*, uint32_t) override { return false; }
  bool Write(const void* data, uint32_t length) override {
    ++writes;
    if (fail_at_ != 0 && writes >= fail_at_) {
      Windows::SetLastError(109);
      return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (length != 0) written.insert(written.end(), bytes, bytes + length);
    return true;
  }
  bool ReceiveHandle(uint32_t, void*, uint32_t) override { return false; }
  uint32_t Read(void*, uint32_t) override { return 0; }
  bool Interrupt() override { return true; }
  void Close() override {}
  void Detach(std::vector<uint8_t>&, std::unique_ptr<Network::SocketDescriptor>&) override {}

  int writes = 0;
  std::vector<uint8_t> written;

 private:
  int fail_at_;
};

// A token that is no WindowsToken nor ExternalToken, derived from `Base`.
template <class Base>
class OddToken : public Base {
 public:
  std::pair<Common::WString, Common::WString> GetAccountName() override { return {}; }
  Common::WString GetSidString() override { return {}; }
  bool IsMemberOfAccount(const Common::WString&, const Common::WString&) override { return false; }
  bool IsMemberOfSid(const Common::WString&) override { return false; }
  std::unique_ptr<Connectivity::SecurityToken> Clone() const override { return nullptr; }
  bool Impersonate() override { return false; }
  bool Revert() override { return true; }
};

std::unique_ptr<WindowsToken> TokenOf(uint32_t uid) {
  return std::make_unique<WindowsToken>(Windows::MakeToken(Common::MakeIdentity(uid, {uid}, "someone"), true));
}

TEST(PipeToken, BlocksOverASocket) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Network::PipeImpl pipe(fds[0], Network::kClientPipeEnd);
  Connectivity::WritePipeBlock(pipe, {});
  Connectivity::WritePipeBlock(pipe, {3, 0});
  uint8_t got[10] = {};
  ASSERT_EQ(::read(fds[1], got, sizeof got), 10);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 10), (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0, 3, 0}));
  ::close(fds[1]);
}

TEST(PipeToken, AFailingWriteRaisesAndStops) {
  for (const int fail_at : {1, 2}) {
    RecordingPipe pipe(fail_at);
    const Common::Error error = ErrorOf([&] { Connectivity::WritePipeBlock(pipe, {3, 0}); });
    EXPECT_EQ(error.GetCode(), Connectivity::kErrorPipeWrite);
    EXPECT_EQ(error.GetCause().GetNumberField("code"), Common::HResultFromWin32(109));
    EXPECT_EQ(pipe.writes, fail_at);  // no data after a failed count
  }
}

TEST(PipeToken, KindCodesAndUnknownKinds) {
  ExternalToken external(1, nullptr);
  const std::unique_ptr<WindowsToken> system = TokenOf(1000);
  EXPECT_EQ(Connectivity::GetTokenKindCode(&external), 2);
  EXPECT_EQ(Connectivity::GetTokenKindCode(system.get()), 1);
  EXPECT_EQ(Connectivity::GetTokenKindCode(nullptr), 1);

  RecordingPipe pipe;
  OddToken<Connectivity::SecurityToken> odd;
  Common::Error error = ErrorOf([&] { Connectivity::SendSecurityToken(pipe, &odd); });
  EXPECT_EQ(error.GetCode(), 0xAF0002u);
  EXPECT_EQ(error.GetText(), u"Security token type is unknown.");
  OddToken<Connectivity::SystemToken> odd_system;
  error = ErrorOf([&] { Connectivity::SendSecurityToken(pipe, &odd_system); });
  EXPECT_EQ(error.GetCode(), 0xAF0002u);
  EXPECT_EQ(error.GetText(), u"An invalid security token.");
  EXPECT_EQ(pipe.writes, 0);
}

class FixedSerializer : public Connectivity::ExternalTokenSerializer {
 public:
  Common::Error Write(const ExternalToken& token, std::vector<uint8_t>& bytes) override {
    bytes = {0xAB, token.GetType()};
    return Common::Error();
  }
};

TEST(PipeToken, ExternalTokensNeedASerializer) {
  ExternalToken token(77, nullptr);
  RecordingPipe pipe;
  const Common::Error error = ErrorOf([&] { Connectivity::SendSecurityToken(pipe, &token); });
  EXPECT_EQ(error.GetCode(), 0xAF0002u);
  EXPECT_EQ(error.GetText(), u"Security token type is unknown.");
  EXPECT_EQ(pipe.writes, 0);

  Connectivity::RegisterExternalTokenSerializer(77, std::make_shared<FixedSerializer>());
  Connectivity::SendSecurityToken(pipe, &token);
  EXPECT_EQ(pipe.written, (std::vector<uint8_t>{77, 2, 0, 0, 0, 0xAB, 77}));
  // The type byte is written unchecked; the block after it reports the broken pipe.
  RecordingPipe broken(1);
  EXPECT_EQ(ErrorOf([&] { Connectivity::SendSecurityToken(broken, &token); }).GetCode(), 0x3041Fu);
  EXPECT_EQ(broken.writes, 2);
  Connectivity::RegisterExternalTokenSerializer(77, nullptr);
  EXPECT_EQ(Connectivity::FindExternalTokenSerializer(77), nullptr);
}

// The receiver takes the identity from the socket's peer credentials, never from the record the
// sending thread acts as, and refuses a sender that names another process.
TEST(PipeToken, SystemTokenIdentityComesFromTheKernel) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Network::PipeImpl client(fds[0], Network::kClientPipeEnd);
  Network::PipeImpl server(fds[1], Network::kServerPipeEnd);
  std::thread sender([&] {
    const std::unique_ptr<WindowsToken> claimed = TokenOf(4242);
    Common::ThreadIdentityScope acting(Common::MakeIdentity(4242, {4242}, "claimed"));
    Connectivity::SendSecurityToken(client, claimed.get());
  });
  const std::unique_ptr<WindowsToken> received = Connectivity::ReceiveSystemToken(server);
  sender.join();
  const Common::Identity identity = Windows::TokenIdentity(received->GetHandle());
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->uid, ::geteuid());
  ASSERT_FALSE(identity->gids.empty());
  EXPECT_EQ(identity->gids.front(), ::getegid());
  EXPECT_EQ(identity->name, Common::UserNameOfUid(::geteuid()));
}

TEST(PipeToken, AWrongSenderPidIsRefused) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Network::PipeImpl server(fds[1], Network::kServerPipeEnd);
  std::thread sender([&] {
    uint32_t pid = 0;
    ASSERT_EQ(::read(fds[0], &pid, 4), 4);
    const uint32_t values[3] = {1, static_cast<uint32_t>(::getpid()) + 1, 1};
    ASSERT_EQ(::write(fds[0], values, sizeof values), static_cast<ssize_t>(sizeof values));
  });
  EXPECT_EQ(ErrorOf([&] { Connectivity::ReceiveSystemToken(server); }).GetCode(), 0x3041Fu);
  sender.join();
  ::close(fds[0]);
}

// Two processes: a child that connects after changing its uid (when this runs as root), acting as
// a record of another user, sends its system token.
constexpr char kChildSender[] = "PipeTokenChild.SendsItsSystemToken";
constexpr char kSocketSetting[] = "VELRUN_PIPE_TOKEN_TEST_SOCKET";
constexpr uid_t kOtherUid = 65534;

TEST(PipeTokenChild, SendsItsSystemToken) {
  if (!velrun_test::ChildTestWanted(kChildSender)) GTEST_SKIP() << "run by PipeToken.BetweenTwoProcesses";
  if (::geteuid() == 0) {
    ASSERT_EQ(::setuid(kOtherUid), 0);
  }
  const int fd = velrun_test::ConnectUnix(std::getenv(kSocketSetting));
  ASSERT_NE(fd, -1);
  Network::PipeImpl pipe(fd, Network::kClientPipeEnd);
  Common::ThreadIdentityScope acting(Common::MakeIdentity(4242, {4242}, "claimed"));
  const std::unique_ptr<WindowsToken> token = TokenOf(4242);
  Connectivity::SendSecurityToken(pipe, token.get());
}

TEST(PipeToken, BetweenTwoProcesses) {
  velrun_test::UnixListener listener;
  ASSERT_TRUE(listener.ok());
  int status = -1;
  std::string output;
  std::thread child([&] {
    status = velrun_test::RunTestInChild(kChildSender, {std::string(kSocketSetting) + "=" + listener.path()},
                                         listener.at("child.out"), &output);
  });
  const int fd = listener.Accept();
  Network::PipeImpl server(fd, Network::kServerPipeEnd);
  std::unique_ptr<WindowsToken> received;
  const Common::Error error = ErrorOf([&] { received = Connectivity::ReceiveSystemToken(server); });
  child.join();
  EXPECT_EQ(status, 0) << output;
  ASSERT_TRUE(error.IsEmpty()) << Common::ToUtf8(Common::Error::ToText(error));
  const Common::Identity identity = Windows::TokenIdentity(received->GetHandle());
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->uid, ::geteuid() == 0 ? kOtherUid : ::geteuid());
}

}  // namespace
