#include "connectivity/local_pipe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/identity.h"
#include "common/text.h"
#include "connectivity/current_token.h"
#include "connectivity/external_token.h"
#include "connectivity/pipe_token.h"
#include "network/pipe_listener.h"
#include "support/test_host.h"

namespace {

using Connectivity::WindowsToken;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Waits until the record holds `count` lines (at most 10 s).
std::vector<std::string> WaitForLines(const std::string& path, size_t count) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    lines = Lines(path);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

// A service host on `pipe` with its own pipe folder and registry, which this process uses too.
class ServiceHost {
 public:
  ServiceHost(const std::string& pipe, int version)
      : record_(::testing::TempDir() + "velrun-service-" + std::to_string(::getpid()) + "-" + pipe),
        host_({"--service-pipe", pipe, "--service-version", std::to_string(version), "--record", Record()}) {
    std::remove(record_.c_str());
    ::setenv(Network::kPipeDirSetting, host_.PipeDir().c_str(), 1);
    ::setenv("VELRUN_REGISTRY_DIR", host_.Registry().c_str(), 1);
  }
  ~ServiceHost() {
    ::unsetenv(Network::kPipeDirSetting);
    ::unsetenv("VELRUN_REGISTRY_DIR");
    std::remove(record_.c_str());
  }
  const std::string& Record() const { return record_; }
  velrun_test::TestHost& Host() { return host_; }

 private:
  std::string record_;
  velrun_test::TestHost host_;
};

std::unique_ptr<Connectivity::SecurityToken> OwnToken() {
  return std::make_unique<WindowsToken>(Windows::MakeToken(Common::ProcessIdentity(), false));
}

TEST(LocalPipe, TheOpeningExchangeByPipeVersion) {
  const std::string uid = std::to_string(::geteuid());
  const struct {
    const char* pipe;
    int version;
    const char* opening;
  } cases[] = {
      {"local_dml_host_pipe", 2, "pipe hello 2 block 2 version 2"},
      {"local_qelt_pipe", 3, "pipe hello 2 block 2 version 3 kind 1"},
  };
  for (const auto& c : cases) {
    ServiceHost service(c.pipe, c.version);
    ASSERT_TRUE(service.Host().Started()) << service.Host().Output();
    std::unique_ptr<Network::StreamSocket> socket;
    const Common::Error error = Connectivity::ConnectLocalPipeWithToken(c.pipe, OwnToken(), socket);
    ASSERT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
    ASSERT_NE(socket, nullptr);
    const std::vector<std::string> lines = WaitForLines(service.Record(), 4);
    const std::vector<std::string> expected{"pipe connected", c.opening, "pipe peer uid " + uid + " gid " +
                                                                            std::to_string(::getegid()),
                                            "pipe token system uid " + uid};
    EXPECT_EQ(lines, expected) << c.pipe;
  }
}

// Writes the bytes 01 02 03 for any token.
class FixedSerializer : public Connectivity::ExternalTokenSerializer {
 public:
  Common::Error Write(const Connectivity::ExternalToken&, std::vector<uint8_t>& bytes) override {
    bytes = {1, 2, 3};
    return Common::Error();
  }
};

TEST(LocalPipe, AnExternalTokenTravelsAsItsSerializerWroteIt) {
  ServiceHost service("local_qelt_pipe", 3);
  ASSERT_TRUE(service.Host().Started());
  Connectivity::RegisterExternalTokenSerializer(9, std::make_shared<FixedSerializer>());
  std::unique_ptr<Network::StreamSocket> socket;
  const Common::Error error = Connectivity::ConnectLocalPipeWithToken(
      "local_qelt_pipe", std::make_unique<Connectivity::ExternalToken>(9, Common::MakeIdentity(4321, {4321}, "caller")),
      socket);
  Connectivity::RegisterExternalTokenSerializer(9, nullptr);
  ASSERT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
  const std::vector<std::string> lines = WaitForLines(service.Record(), 4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "pipe hello 2 block 2 version 3 kind 2");
  EXPECT_EQ(lines[3], "pipe token external 9 010203");
}

TEST(LocalPipe, ATokenOfAnotherUserIsRefusedBeforeAnythingIsSent) {
  ServiceHost service("local_dml_host_pipe", 2);
  ASSERT_TRUE(service.Host().Started());
  const uint32_t other = ::geteuid() == 0 ? 1000 : 0;
  std::unique_ptr<Network::StreamSocket> socket;
  const Common::Error error = Connectivity::ConnectLocalPipeWithToken(
      "local_dml_host_pipe", std::make_unique<WindowsToken>(Windows::MakeToken(Common::MakeIdentity(other, {other}, ""), true)),
      socket);
  EXPECT_EQ(error.GetCode(), Connectivity::kErrorTokenType);
  EXPECT_EQ(Common::ToUtf8(error.GetText()), "An invalid security token.");
  EXPECT_EQ(socket, nullptr);
  // The next connection is the first the service sees.
  ASSERT_FALSE(Connectivity::ConnectLocalPipeWithToken("local_dml_host_pipe", OwnToken(), socket));
  const std::vector<std::string> lines = WaitForLines(service.Record(), 4);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "pipe connected");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "pipe connected"), 1);
}

uint32_t PipeCause(const Common::Error& error) {
  return static_cast<uint32_t>(error.GetCause().GetCause().GetNumberField("code"));
}

TEST(LocalPipe, UntrustedPipesGiveTheLocalPipeErrorOverTheRefusal) {
  ServiceHost service("local_dml_host_pipe", 2);
  ASSERT_TRUE(service.Host().Started());
  const std::string folder = service.Host().PipeDir();
  std::unique_ptr<Network::StreamSocket> socket;
  ::chmod(folder.c_str(), 0777);
  Common::Error error = Connectivity::ConnectLocalPipeWithToken("local_dml_host_pipe", OwnToken(), socket);
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(error.GetCode(), Connectivity::kErrorLocalPipe);
  EXPECT_EQ(PipeCause(error), Common::HResultFromWin32(5));
  // No service at all.
  error = Connectivity::ConnectLocalPipeWithToken("local_dyr_pipe", OwnToken(), socket);
  EXPECT_EQ(error.GetCode(), Connectivity::kErrorLocalPipe);
  EXPECT_EQ(socket, nullptr);

  if (::geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
  // A child binds as root, switches to another user and listens: the peer check sees that user.
  const std::string path = folder + "/local_qelt_pipe";
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 || ::listen(listener, 4) != 0)
      ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    char byte;
    (void)!::read(done[0], &byte, 1);  // until the parent is done
    ::_exit(0);
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  error = Connectivity::ConnectLocalPipeWithToken("local_qelt_pipe", OwnToken(), socket);
  EXPECT_EQ(error.GetCode(), Connectivity::kErrorLocalPipe);
  EXPECT_EQ(PipeCause(error), Common::HResultFromWin32(5));
  (void)!::write(done[1], "d", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
