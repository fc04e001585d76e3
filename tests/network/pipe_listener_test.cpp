// Pipes between processes: the client connect and its checks, the listener, and the pipe stream,
// against the test host and against listeners of this process.
#include "network/pipe_listener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/sync.h"
#include "common/system_messages.h"
#include "network/network_error.h"
#include "network/pipe_socket.h"
#include "network/wire.h"
#include "support/test_host.h"

namespace {

using velrun_test::TestHost;

constexpr char kHostPipe[] = "velrun-test-host";

// Points this process's pipes at a folder for the life of the object.
class PipeDirSetting {
 public:
  explicit PipeDirSetting(const std::string& directory) { ::setenv(Network::kPipeDirSetting, directory.c_str(), 1); }
  ~PipeDirSetting() { ::unsetenv(Network::kPipeDirSetting); }
};

// The system code under a network error.
uint32_t CauseOf(const Common::Error& error) { return static_cast<uint32_t>(error.GetCause().GetNumberField("code")); }

std::string ReadExactly(Network::Pipe* pipe, size_t size) {
  std::string out(size, '\0');
  size_t got = 0;
  while (got < size) {
    const uint32_t n = pipe->Read(&out[got], static_cast<uint32_t>(size - got));
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

class PipesAgainstTheHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.Started()) << host_.Output(); }
  TestHost host_;
  PipeDirSetting setting_{host_.PipeDir()};
};

TEST_F(PipesAgainstTheHost, NamesWithAndWithoutThePrefixReachOneListener) {
  for (const std::string& name : {std::string(kHostPipe), std::string("\\\\.\\pipe\\") + kHostPipe}) {
    std::unique_ptr<Network::Pipe> pipe = Network::ConnectPipe(name, Network::kPipeHello);
    ASSERT_TRUE(pipe->Write("eabc", 4));
    EXPECT_EQ(ReadExactly(pipe.get(), 3), "abc") << name;
  }
  EXPECT_EQ(Network::FullPipeName("x"), "\\\\.\\pipe\\x");
  EXPECT_EQ(Network::FullPipeName("\\\\.\\pipe\\x"), "\\\\.\\pipe\\x");
}

// Hello 3 is disconnected at once; the next client with hello 2 is served.
TEST_F(PipesAgainstTheHost, OnlyHelloTwoIsServed) {
  std::unique_ptr<Network::Pipe> wrong = Network::ConnectPipe(kHostPipe, 3);
  wrong->Write("eabc", 4);
  char byte;
  EXPECT_EQ(wrong->Read(&byte, 1), 0u);
  std::unique_ptr<Network::Pipe> right = Network::ConnectPipe(kHostPipe, 2);
  ASSERT_TRUE(right->Write("ez", 2));
  EXPECT_EQ(ReadExactly(right.get(), 1), "z");
}

TEST_F(PipesAgainstTheHost, ASecondListenerForAServedNameFails) {
  class Nothing : public Network::PipeHandler {
    void OnConnected(std::unique_ptr<Network::Pipe>) override {}
    void OnError(const Common::Error&) override {}
  } handler;
  try {
    Network::CreatePipeListener(kHostPipe, &handler);
    FAIL() << "a second listener was made";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Network::kErrorNetwork);
    EXPECT_EQ(CauseOf(error), Common::HResultFromWin32(Common::Win32::kAccessDenied));
  }
}

// The host serves one client at a time: the second waits until the first server end closes.
TEST_F(PipesAgainstTheHost, ASecondClientWaitsForTheFirst) {
  std::unique_ptr<Network::Pipe> first = Network::ConnectPipe(kHostPipe, 2);
  ASSERT_TRUE(first->Write("e1", 2));
  EXPECT_EQ(ReadExactly(first.get(), 1), "1");
  std::unique_ptr<Network::Pipe> second = Network::ConnectPipe(kHostPipe, 2);
  ASSERT_TRUE(second->Write("e2", 2));
  std::atomic<int> got{-1};
  std::thread reader([&] {
    char byte;
    got = static_cast<int>(second->Read(&byte, 1));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(got.load(), -1);
  second->Interrupt();
  reader.join();
  EXPECT_EQ(got.load(), 0);
  first.reset();
  EXPECT_EQ(ReadExactly(second.get(), 1), "2");
}

TEST_F(PipesAgainstTheHost, ADescriptorPassesBetweenTheProcesses) {
  std::unique_ptr<Network::Pipe> pipe = Network::ConnectPipe(kHostPipe, 2);
  ASSERT_TRUE(pipe->Write("d", 1));
  int descriptor = -1;
  ASSERT_TRUE(pipe->ReceiveHandle(Network::kHandleDescriptor, &descriptor, sizeof(descriptor)));
  ASSERT_NE(descriptor, -1);
  char text[64] = {};
  EXPECT_EQ(::pread(descriptor, text, sizeof(text), 0), 20);
  EXPECT_STREQ(text, "descriptor from host");
  ::close(descriptor);
  ASSERT_TRUE(pipe->Write("after", 5));
  EXPECT_EQ(ReadExactly(pipe.get(), 5), "after");
}

TEST_F(PipesAgainstTheHost, APipeSocketCarriesDataBothWays) {
  Network::PipeSocket stream(Network::ConnectPipe(kHostPipe, 2));
  EXPECT_EQ(stream.GetKind(), Network::kStreamKindPipe);
  EXPECT_EQ(stream.GetSocket(), nullptr);
  EXPECT_TRUE(stream.SetNoDelay(true));
  EXPECT_TRUE(stream.Send("e", 1, "hello ", 6, "world", 5));
  char first[5], second[6];
  EXPECT_EQ(stream.Receive(first, 5, second, 6, false), 11u);
  EXPECT_EQ(std::string(first, 5) + std::string(second, 6), "hello world");
  // One thread sends while another receives.
  std::string big(1 << 20, 'p');
  std::thread sender([&] { EXPECT_TRUE(stream.Send(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0, nullptr, 0)); });
  std::string back(big.size(), '\0');
  EXPECT_EQ(stream.Receive(&back[0], static_cast<uint32_t>(back.size()), nullptr, 0, false), back.size());
  sender.join();
  EXPECT_EQ(back, big);
  stream.Shutdown();
  EXPECT_FALSE(stream.Send("x", 1, nullptr, 0, nullptr, 0));
  std::vector<uint8_t> description;
  Network::SocketDescriptorPtr descriptor;
  stream.Detach(&description, &descriptor);
  EXPECT_EQ(description, std::vector<uint8_t>{2});
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->GetSocket(), -1);
}

// Listeners of this process in a folder of their own.
class PipeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/velrun-pipes-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    ::chmod(folder_.c_str(), 0700);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
};

class Recorder : public Network::PipeHandler {
 public:
  // The count is raised last: a test that sees it may take `last`.
  void OnConnected(std::unique_ptr<Network::Pipe> pipe) override {
    last = std::move(pipe);
    connected++;
  }
  void OnError(const Common::Error&) override { errors++; }
  std::atomic<int> connected{0}, errors{0};
  std::unique_ptr<Network::Pipe> last;
};

// A client that connects and says nothing blocks neither the next client nor Stop.
TEST_F(PipeFolder, ASilentClientBlocksNothing) {
  PipeDirSetting setting(folder_);
  ::setenv(Network::kPipeHelloWaitSetting, "300", 1);
  Recorder recorder;
  std::unique_ptr<Network::PipeListener> listener = Network::CreatePipeListener("quiet", &recorder);
  listener->Start();
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder_ + "/quiet";
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::unique_ptr<Network::Pipe> next = Network::ConnectPipe("quiet", 2);
  for (int i = 0; i < 1000 && recorder.connected.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(recorder.connected.load(), 1);
  ::unsetenv(Network::kPipeHelloWaitSetting);

  // Stop while a silent client is being waited for.
  recorder.last.reset();
  const int another = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(another, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  listener->Stop();
  listener->Start();
  listener->Stop();
  listener.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  ::close(silent);
  ::close(another);
}

// A socket file left by a process that ended is replaced; a bad name is refused.
TEST_F(PipeFolder, StaleSocketsAreReplacedAndBadNamesRefused) {
  PipeDirSetting setting(folder_);
  const std::string path = folder_ + "/stale";
  const int old = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(old, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(old);
  Recorder recorder;
  std::unique_ptr<Network::PipeListener> listener = Network::CreatePipeListener("stale", &recorder);
  listener->Start();
  std::unique_ptr<Network::Pipe> client = Network::ConnectPipe("stale", 2);
  for (int i = 0; i < 1000 && recorder.connected.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(recorder.connected.load(), 1);
  listener.reset();

  for (const std::string& name : {std::string("../escape"), std::string("a/b"), std::string(""), std::string(".."), std::string(200, 'n')}) {
    EXPECT_THROW(Network::CreatePipeListener(name, &recorder), Common::Error) << name;
    EXPECT_THROW(Network::ConnectPipe(name, 2), Common::Error) << name;
  }
  try {
    Network::ConnectPipe("nobody-serves-this", 2);
    FAIL();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Network::kErrorNetwork);
  }
}

// Accepts one connection on `path` and reports on `report` how many bytes the client wrote.
void ServeAndCount(int listener, int report) {
  const int client = ::accept(listener, nullptr, nullptr);
  char buffer[64];
  ssize_t total = 0, n;
  while (client != -1 && (n = ::read(client, buffer, sizeof(buffer))) > 0) total += n;
  const int32_t count = static_cast<int32_t>(total);
  (void)!::write(report, &count, sizeof(count));
}

int ListenAt(const std::string& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
  return listener;
}

// A client writes nothing, its hello included, into a folder others may write or another user
// owns, nor to a socket served by another user.
TEST_F(PipeFolder, ClientsWriteNothingToUntrustedPipes) {
  PipeDirSetting setting(folder_);
  {
    ::chmod(folder_.c_str(), 0777);
    const int listener = ListenAt(folder_ + "/open");
    ASSERT_NE(listener, -1);
    ASSERT_EQ(::listen(listener, 4), 0);
    try {
      Network::ConnectPipe("open", 2);
      FAIL() << "connected through a folder others may write";
    } catch (const Common::Error& error) {
      EXPECT_EQ(CauseOf(error), Common::HResultFromWin32(Common::Win32::kAccessDenied));
    }
    ::close(listener);
    ::chmod(folder_.c_str(), 0700);
  }
  if (::getuid() != 0) GTEST_SKIP() << "switching users needs root";
  {
    ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
    EXPECT_THROW(Network::ConnectPipe("anything", 2), Common::Error);
    ASSERT_EQ(::chown(folder_.c_str(), 0, 0), 0);
  }
  // A child binds as root, switches to another user and then listens: the peer check sees that user.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const std::string path = folder_ + "/foreign";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int listener = ListenAt(path);
    if (listener == -1 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
        ::listen(listener, 4) != 0)
      ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    ServeAndCount(listener, report[1]);
    ::_exit(0);
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  try {
    Network::ConnectPipe("foreign", 2);
    ADD_FAILURE() << "connected to a socket served by another user";
  } catch (const Common::Error& error) {
    EXPECT_EQ(CauseOf(error), Common::HResultFromWin32(Common::Win32::kAccessDenied));
  }
  int32_t written = -1;
  ASSERT_EQ(::read(report[0], &written, sizeof(written)), ssize_t(sizeof(written)));
  EXPECT_EQ(written, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {report[0], report[1], ready[0], ready[1]}) ::close(fd);
}

}  // namespace
