// The test host's command line and its session listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/watchdog.h"
#include "network/channel.h"
#include "network/interruptible_socket.h"
#include "network/session.h"
#include "network/socket.h"
#include "network/tcp_socket.h"
#include "support/test_host.h"

namespace {

using velrun_test::TestHost;

class Keep : public Network::Session::OnChannelCallback {
 public:
  void OnChannel(Network::Session*, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t* data,
                 size_t length) override {
    open_data = std::string(reinterpret_cast<const char*>(data), length);
    kept = std::move(proxy);
    arrived.Set();
  }
  std::string open_data;
  std::unique_ptr<Network::ChannelProxy> kept;
  Common::Event arrived{true, false};
};

// A session to the host over TCP on 127.0.0.1.
std::shared_ptr<Network::Session> Connect(const TestHost& host, Network::Session::OnChannelCallback* acceptor) {
  Network::TCPSocket probe(Network::SocketAddress::FromText("127.0.0.1", static_cast<uint16_t>(host.Port("session"))),
                           5000);
  std::vector<uint8_t> description;
  Network::SocketDescriptorPtr descriptor;
  probe.Detach(&description, &descriptor);
  if (descriptor == nullptr || !descriptor->IsValid()) return nullptr;
  return Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(descriptor->ReleaseSocket()),
                                acceptor, nullptr, 0, std::make_unique<Network::DefaultBufferAllocator>());
}

std::string ReceiveExactly(Network::StreamSocket* stream, size_t size) {
  std::string out(size, '\0');
  out.resize(stream->Receive(&out[0], static_cast<uint32_t>(size), nullptr, 0, false));
  return out;
}

TEST(TestHost, SessionsEchoAndOpenChannelsBack) {
  TestHost host;
  ASSERT_TRUE(host.Started()) << host.Output();
  ASSERT_GT(host.Port("session"), 0);
  Keep keep;
  std::shared_ptr<Network::Session> session = Connect(host, &keep);
  ASSERT_NE(session, nullptr);
  std::unique_ptr<Network::ChannelProxy> echo = session->OpenChannel("echo", 4, true);
  ASSERT_NE(echo, nullptr);
  EXPECT_TRUE(echo->Send("abc", 3, "def", 3, nullptr, 0));
  EXPECT_EQ(ReceiveExactly(echo.get(), 6), "abcdef");
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  EXPECT_TRUE(echo->Send(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReceiveExactly(echo.get(), big.size()), big);

  std::unique_ptr<Network::ChannelProxy> back = session->OpenChannel("back", 4, false);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(keep.arrived.TimedWait(10000));
  EXPECT_EQ(keep.open_data, "from host");
  EXPECT_EQ(ReceiveExactly(keep.kept.get(), 5), "hello");
  char byte;
  EXPECT_EQ(keep.kept->Receive(&byte, 1, nullptr, 0, false), 0u);
  EXPECT_TRUE(back->Send("x", 1, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReceiveExactly(back.get(), 1), "x");

  echo.reset();
  back.reset();
  keep.kept.reset();
  session->Close();
  EXPECT_EQ(host.Stop(), 0);
}

// Eight threads on one session each write 1 MiB on a fresh channel before the host accepted it, and
// read the echo: neither side's reader may stop reading to wait for room on the carrier.
TEST(TestHost, EightThreadsEchoLargeDataOverOneSession) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  TestHost host;
  ASSERT_TRUE(host.Started()) << host.Output();
  std::shared_ptr<Network::Session> session = Connect(host, nullptr);
  ASSERT_NE(session, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::string data(1 << 20, '\0');
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251 + t);
      for (int round = 0; round < 4; ++round) {
        std::unique_ptr<Network::ChannelProxy> echo = session->OpenChannel("echo", 4, false);
        if (echo == nullptr || !echo->Send(data.data(), static_cast<uint32_t>(data.size()), nullptr, 0, nullptr, 0) ||
            ReceiveExactly(echo.get(), data.size()) != data)
          ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  session->Close();
  EXPECT_EQ(host.Stop(), 0);
}

// What a process holds, from /proc.
struct Holdings {
  long threads = 0;
  long fds = 0;
  long rss_kb = 0;
};

Holdings HoldingsOf(pid_t pid) {
  Holdings held;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) held.threads = std::atol(line.c_str() + 8);
    if (line.rfind("VmRSS:", 0) == 0) held.rss_kb = std::atol(line.c_str() + 6);
  }
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored))
    ++held.fds;
  return held;
}

int ConnectTcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd != -1 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd != -1) ::close(fd);
  return -1;
}

// Reads until the peer ends the stream (at most 10 s); true when it did.
bool SeesEnd(int fd) {
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return true;
  }
}

// Links that ended, sessions that ended and echo workers left idle give back their threads and
// descriptors: after a few hundred of each the host holds what it held before.
TEST(TestHost, WhatEndsIsGivenBack) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  TestHost host({"--packet-port", "0"});
  ASSERT_TRUE(host.Started()) << host.Output();
  const auto round = [&](int count) {
    for (int i = 0; i < count; ++i) {
      // A packet link whose first packet has a bad header: the host ends it.
      const int fd = ConnectTcp(host.Port("packet"));
      ASSERT_NE(fd, -1);
      const uint8_t bad[19] = {3, 0, 0, 0, 0x3B, 0x5F, 1};
      ASSERT_EQ(::write(fd, bad, sizeof bad), ssize_t(sizeof bad));
      EXPECT_TRUE(SeesEnd(fd));
      ::close(fd);
      // A session with an echoed channel.
      std::shared_ptr<Network::Session> session = Connect(host, nullptr);
      ASSERT_NE(session, nullptr);
      std::unique_ptr<Network::ChannelProxy> echo = session->OpenChannel("echo", 4, true);
      ASSERT_NE(echo, nullptr);
      EXPECT_TRUE(echo->Send("x", 1, nullptr, 0, nullptr, 0));
      EXPECT_EQ(ReceiveExactly(echo.get(), 1), "x");
      echo.reset();
      session->Close();
    }
  };
  // Session readers run on the process's worker pool, which keeps as many parked workers as ran
  // at once: the warm-up lets it grow to that.
  round(20);
  // Idle echo workers end after 2 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const Holdings before = HoldingsOf(host.Pid());
  round(200);
  Holdings after;
  for (int i = 0; i < 100; ++i) {
    after = HoldingsOf(host.Pid());
    if (after.threads <= before.threads + 6 && after.fds <= before.fds + 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(after.threads, before.threads + 6) << before.threads;
  EXPECT_LE(after.fds, before.fds + 4) << before.fds;
  const std::string pipes = host.PipeDir();
  EXPECT_EQ(host.Stop(), 0);
  // A clean stop leaves no lock file beside the pipes.
  for (const auto& entry : std::filesystem::directory_iterator(pipes))
    EXPECT_NE(entry.path().extension(), ".lock") << entry.path();
}

// A session holds at most 256 channels at once: one more is removed at once, and the others serve on.
TEST(TestHost, ASessionsChannelsAreCapped) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  TestHost host;
  ASSERT_TRUE(host.Started()) << host.Output();
  std::shared_ptr<Network::Session> session = Connect(host, nullptr);
  ASSERT_NE(session, nullptr);
  std::vector<std::unique_ptr<Network::ChannelProxy>> channels;
  for (int i = 0; i < 256; ++i) {
    channels.push_back(session->OpenChannel("echo", 4, true));
    ASSERT_NE(channels.back(), nullptr) << i;
  }
  // Accepted, then removed: its open may already see the removal.
  std::unique_ptr<Network::ChannelProxy> over = session->OpenChannel("echo", 4, true);
  char byte;
  if (over != nullptr) {
    EXPECT_EQ(over->Receive(&byte, 1, nullptr, 0, false), 0u);
  }
  EXPECT_TRUE(channels.back()->Send("y", 1, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReceiveExactly(channels.back().get(), 1), "y");
  // A channel that went makes room.
  channels.pop_back();
  over.reset();
  std::unique_ptr<Network::ChannelProxy> again;
  for (int i = 0; i < 100 && again == nullptr; ++i) {
    std::unique_ptr<Network::ChannelProxy> tried = session->OpenChannel("echo", 4, true);
    if (tried != nullptr && tried->Send("z", 1, nullptr, 0, nullptr, 0) && ReceiveExactly(tried.get(), 1) == "z")
      again = std::move(tried);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(again, nullptr);
  channels.clear();
  again.reset();
  session->Close();
  EXPECT_EQ(host.Stop(), 0);
}

TEST(TestHost, StopsOnSignalsAndRefusesBadOptions) {
  for (int signal : {SIGTERM, SIGINT}) {
    TestHost host;
    ASSERT_TRUE(host.Started());
    ::kill(host.Pid(), signal);
    EXPECT_EQ(host.Stop(), 0);
  }
  const std::vector<std::string> bad[] = {
      {"--core", "config:///no/such/file.xml"}, {"--port", "70000"}, {"--bogus"}, {"--core"}};
  for (const auto& options : bad) {
    TestHost host(options);
    EXPECT_FALSE(host.Started()) << options[0];
    EXPECT_NE(host.Stop(), 0) << options[0];
  }
  // A scheme the host does not list would open its path as a database file: nothing is made.
  char folder[] = "/tmp/velrun-core-scheme-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string made = std::string(folder) + "/x";
  {
    TestHost host({"--core", "nonsense://" + made});
    EXPECT_FALSE(host.Started());
    EXPECT_EQ(host.Stop(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(made));
  std::filesystem::remove_all(folder);
}

}  // namespace
