// The process's dispatcher serves the progress requests that the test host sends back on a
// conversation, over its --packet-port listener and its pipe.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/conversation_impl.h"
#include "binding/echo_request.h"
#include "binding/request_base.h"
#include "common/watchdog.h"
#include "connectivity/stream_socket_connection.h"
#include "core/dispatcher_impl.h"
#include "core/progresses_stub.h"
#include "core/recording_handler.h"
#include "network/interruptible_socket.h"
#include "network/pipe_listener.h"
#include "network/pipe_socket.h"
#include "support/test_host.h"

namespace Core {
namespace {

using velrun_test::EchoRequest;

template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

const Common::Guid kJob = Common::TextToGuid(std::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));

class Caller : public Communication::RequestHandler {
 public:
  void OnReply(Communication::Conversation&, const uint64_t&, Communication::ReplyMessage& reply) override {
    std::lock_guard<std::mutex> hold(mutex);
    const Connectivity::Packet& body = reply.GetBody();
    replies.emplace_back(reinterpret_cast<const char*>(body.GetData()), body.GetSize());
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex);
    return replies.size();
  }
  std::string Last() {
    std::lock_guard<std::mutex> hold(mutex);
    return replies.empty() ? std::string() : replies.back();
  }
  std::mutex mutex;
  std::vector<std::string> replies;
};

std::string Hex(const std::string& bytes) {
  std::string hex;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", c);
    hex += pair;
  }
  return hex;
}

std::string ArgumentsOf(Binding::Request& request) {
  std::vector<uint8_t> bytes;
  Common::FindInterface<Binding::Detail::RequestBase>(request)->WriteBody()->Finish(bytes);
  return std::string(bytes.begin(), bytes.end());
}

enum class Road { kTcp, kPipe };

class HostProgressesTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Started()) << host.Output();
    ::setenv(Network::kPipeDirSetting, host.PipeDir().c_str(), 1);
    std::unique_ptr<Network::StreamSocket> stream;
    if (GetParam() == Road::kPipe) {
      std::unique_ptr<Network::Pipe> pipe = Network::ConnectPipe("velrun-test-host", Network::kPipeHello);
      ASSERT_TRUE(pipe != nullptr && pipe->Write("p", 1));
      stream = std::make_unique<Network::PipeSocket>(std::move(pipe));
    } else {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(host.Port("packet")));
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      stream = std::make_unique<Network::InterruptibleSocketImpl>(fd);
    }
    std::unique_ptr<Connectivity::Connection> connection;
    ASSERT_FALSE(Connectivity::CreateStreamSocketConnection(std::move(stream), {}, connection));
    conversation = Communication::ConversationFactoryImpl(2).Create(std::move(connection), GetDispatcherHandler());
    GetProgresses()->AddHandler(kJob, &first);
    GetProgresses()->AddHandler(kJob, &second);
  }
  void TearDown() override {
    if (conversation != nullptr) conversation->SetHandler(nullptr);
    conversation.reset();
    GetProgresses()->RemoveHandler(kJob, &first);
    GetProgresses()->RemoveHandler(kJob, &second);
    ::unsetenv(Network::kPipeDirSetting);
  }

  // Asks the host to send a call of these ids with `arguments`.
  void CallBack(uint32_t component, uint32_t method, uint64_t version, const std::string& arguments) {
    Binding::MethodDescriptor descriptor = velrun_test::EchoDescriptor();
    descriptor.MethodId = 9;
    EchoRequest request(std::to_string(component) + " " + std::to_string(method) + " " + std::to_string(version) +
                            " " + Hex(arguments),
                        descriptor);
    ASSERT_NE(conversation->SendRequest(request, caller, 0), 0u);
  }

  // The host's record of the replies its calls got.
  std::string Calls() {
    Binding::MethodDescriptor descriptor = velrun_test::EchoDescriptor();
    descriptor.MethodId = 10;
    EchoRequest request("", descriptor);
    const size_t before = caller->Count();
    if (conversation->SendRequest(request, caller, 0) == 0) return "not sent";
    if (!Eventually([&] { return caller->Count() > before; })) return "no answer";
    return caller->Last();
  }

  TestSupport::Watchdog watchdog{std::chrono::seconds(120)};
  velrun_test::TestHost host{{"--packet-port", "0"}};
  std::vector<std::string> log;
  velrun_test::RecordingHandler first{"first", &log}, second{"second", &log};
  std::shared_ptr<Caller> caller = std::make_shared<Caller>();
  std::unique_ptr<Communication::Conversation> conversation;
};

TEST_P(HostProgressesTest, ReportsAndCallbacksReachTheJobsHandlers) {
  Progress progress;
  progress.SetTotal(3);
  progress.SetTimestamp(77);
  auto set = MakeSetProgressRequest(kJob, progress);
  CallBack(186, 1, 5, ArgumentsOf(*set));  // version 5 is served at 1
  ASSERT_TRUE(Eventually([&] { return Calls().find("reply 0 ") != std::string::npos; }));
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(first.progresses.at(0).GetTotal(), 3u);
  EXPECT_EQ(first.progresses.at(0).GetTimestamp(), 77);

  CallbackArguments result{{"r", u"1"}};
  auto callback = MakeCallbackRequest(kJob, {{"a", u"b"}}, result);
  CallBack(186, 2, 1, ArgumentsOf(*callback));
  ASSERT_TRUE(Eventually([&] { return Calls().find("reply_Progresses_Callback") != std::string::npos; }));
  EXPECT_NE(Calls().find("<result><map><item><first>r</first><second>1</second></item></map></result>"),
            std::string::npos)
      << Calls();
  EXPECT_EQ(first.callbacks.at(0), (CallbackArguments{{"a", u"b"}}));
}

TEST_P(HostProgressesTest, NoStubMeansNoReplyAndAnUnknownMethodClosesTheLink) {
  auto set = MakeSetProgressRequest(kJob, Progress());
  CallBack(187, 1, 1, ArgumentsOf(*set));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Calls(), "");  // no reply, and the link still answers
  EXPECT_EQ(first.Progresses(), 0u);
  CallBack(186, 3, 1, ArgumentsOf(*set));
  // The throw of the dispatcher ends the connection: the host answers nothing more.
  EXPECT_TRUE(Eventually([&] {
    const std::string calls = Calls();
    return calls == "not sent" || calls == "no answer";
  }));
  EXPECT_EQ(first.Progresses(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Roads, HostProgressesTest, ::testing::Values(Road::kTcp, Road::kPipe));

}  // namespace
}  // namespace Core
