// Conversations against the test host's packet roads: its --packet-port listener and its pipe.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/conversation_impl.h"
#include "binding/echo_request.h"
#include "common/watchdog.h"
#include "communication/errors.h"
#include "connectivity/stream_socket_connection.h"
#include "network/interruptible_socket.h"
#include "network/pipe_listener.h"
#include "network/pipe_socket.h"
#include "support/test_host.h"

namespace Communication {
namespace {

using velrun_test::EchoRequest;

template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// The probe's methods on the host (tests/host/packet_server.h).
enum Probe : uint32_t { kEcho = 1, kSlow = 2, kLarge = 3, kSilent = 4, kAnnounce13 = 5, kBadHeader = 7, kReport = 8 };

Binding::MethodDescriptor Method(Probe method) {
  Binding::MethodDescriptor descriptor = velrun_test::EchoDescriptor();
  descriptor.MethodId = method;
  return descriptor;
}

class Caller : public RequestHandler {
 public:
  void OnReply(Conversation&, const uint64_t&, ReplyMessage& reply) override {
    std::lock_guard<std::mutex> hold(mutex);
    const Connectivity::Packet& body = reply.GetBody();
    replies.emplace_back(body.GetData(), body.GetData() + body.GetSize());
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex);
    return replies.size();
  }
  std::string Text(size_t i) {
    std::lock_guard<std::mutex> hold(mutex);
    return std::string(replies[i].begin(), replies[i].end());
  }
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> replies;
};

class Watcher : public ConversationHandler {
 public:
  void OnRequest(Conversation&, const uint64_t&, RequestMessage&, const uint64_t&) override {}
  void OnClosed(const Common::GuidTemplate&) override {}
  void OnCancel(const Common::GuidTemplate&, const uint64_t&, const uint64_t&) override {}
  void OnError(const Common::Error& error) override {
    std::lock_guard<std::mutex> hold(mutex);
    errors.push_back(error.GetCode());
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex);
    return errors.size();
  }
  std::mutex mutex;
  std::vector<uint32_t> errors;
};

uint32_t StateOf(Conversation& conversation) { return static_cast<ConversationProxy&>(conversation).GetState(); }

enum class Road { kTcp, kPipe };

class HostConversationTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Started()) << host.Output();
    ::setenv(Network::kPipeDirSetting, host.PipeDir().c_str(), 1);
  }
  void TearDown() override { ::unsetenv(Network::kPipeDirSetting); }

  std::unique_ptr<Network::StreamSocket> Stream() {
    if (GetParam() == Road::kPipe) {
      std::unique_ptr<Network::Pipe> pipe = Network::ConnectPipe("velrun-test-host", Network::kPipeHello);
      if (pipe == nullptr || !pipe->Write("p", 1)) return nullptr;
      return std::make_unique<Network::PipeSocket>(std::move(pipe));
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(host.Port("packet")));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<Network::InterruptibleSocketImpl>(fd);
  }

  std::unique_ptr<Conversation> Open(ConversationHandler* handler = nullptr) {
    std::unique_ptr<Network::StreamSocket> stream = Stream();
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return nullptr;
    std::unique_ptr<Connectivity::Connection> connection;
    EXPECT_FALSE(Connectivity::CreateStreamSocketConnection(std::move(stream), {}, connection));
    return ConversationFactoryImpl(2).Create(std::move(connection), handler);
  }

  TestSupport::Watchdog watchdog{std::chrono::seconds(120)};
  velrun_test::TestHost host{{"--packet-port", "0"}};
};

TEST_P(HostConversationTest, RequestsAreEchoedAndLargeRepliesArriveWhole) {
  std::unique_ptr<Conversation> conversation = Open();
  auto caller = std::make_shared<Caller>();
  EchoRequest echo("hello", Method(kEcho));
  EXPECT_EQ(conversation->SendRequest(echo, caller, 0), 1u);
  EchoRequest large("x", Method(kLarge));
  EXPECT_EQ(conversation->SendRequest(large, caller, 0), 2u);
  ASSERT_TRUE(Eventually([&] { return caller->Count() == 2; }));
  EXPECT_NE(caller->Text(0).find("hello"), std::string::npos);
  EXPECT_EQ(caller->replies[1].size(), 1u << 20);
}

TEST_P(HostConversationTest, CloseWithAPendingRequestEndsClosedAndCancelsAreRecorded) {
  auto caller = std::make_shared<Caller>();
  {
    std::unique_ptr<Conversation> conversation = Open();
    EchoRequest silent("x", Method(kSilent));
    const uint64_t id = conversation->SendRequest(silent, caller, 0);
    ASSERT_EQ(id, 1u);
    ASSERT_TRUE(conversation->SendCancel(id, caller));
    EchoRequest report("x", Method(kReport));
    ASSERT_EQ(conversation->SendRequest(report, caller, 0), 3u);
    ASSERT_TRUE(Eventually([&] { return caller->Count() == 1; }));
    EXPECT_EQ(caller->Text(0), "cancels=2:1;closes=0");
    conversation->Close();
    ASSERT_TRUE(Eventually([&] { return StateOf(*conversation) == ConversationImpl::kClosed; }));
  }
  // The pipe serves one client at a time: the next one comes in once the first link ended.
  std::unique_ptr<Conversation> next = Open();
  EchoRequest slow("again", Method(kSlow));
  ASSERT_EQ(next->SendRequest(slow, caller, 0), 1u);
  ASSERT_TRUE(Eventually([&] { return caller->Count() == 2; }));
}

TEST_P(HostConversationTest, ABadHeaderFromTheHostClosesTheLinkWithoutAReply) {
  Watcher watcher;
  std::unique_ptr<Conversation> conversation = Open(&watcher);
  auto caller = std::make_shared<Caller>();
  EchoRequest bad("x", Method(kBadHeader));
  ASSERT_EQ(conversation->SendRequest(bad, caller, 0), 1u);
  // The handler hears of the end before the conversation records it as stopped.
  ASSERT_TRUE(Eventually([&] { return StateOf(*conversation) == ConversationImpl::kStopped; }));
  ASSERT_EQ(watcher.Count(), 1u);
  EXPECT_EQ(watcher.errors[0], kErrorDisconnected);
  EXPECT_EQ(caller->Count(), 0u);
  conversation->SetHandler(nullptr);
}

TEST_P(HostConversationTest, AfterTheHostAnnouncedVersionThreeEverySendRaises) {
  std::unique_ptr<Conversation> conversation = Open();
  auto caller = std::make_shared<Caller>();
  EchoRequest announce("x", Method(kAnnounce13));
  ASSERT_EQ(conversation->SendRequest(announce, caller, 0), 1u);
  EchoRequest echo("x", Method(kEcho));
  ASSERT_TRUE(Eventually([&] {
    try {
      conversation->SendRequest(echo, caller, 0);
      return false;
    } catch (const Common::Error& error) {
      return error.GetCode() == kErrorUnsupportedVersion;
    }
  }));
}

INSTANTIATE_TEST_SUITE_P(Roads, HostConversationTest, ::testing::Values(Road::kTcp, Road::kPipe),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return info.param == Road::kTcp ? std::string("Tcp") : std::string("Pipe");
                         });

}  // namespace
}  // namespace Communication
