// The test host's command line and its session listener.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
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
}

}  // namespace
