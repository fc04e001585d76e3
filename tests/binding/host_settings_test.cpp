// The test host's one-shot settings of its next connection: the ClientInfo it announces (or none)
// and closing after a number of requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "binding/conversation_impl.h"
#include "binding/job_impl.h"
#include "connectivity/connection.h"
#include "echo_request.h"
#include "support/eventually.h"
#include "support/tcp_test_connector.h"
#include "support/test_host.h"

namespace {

using velrun_test::Eventually;

struct Status : Connectivity::ConnectionStatusHandler {
  void OnClosed(Connectivity::Connection&) override { closed = true; }
  void OnError(Connectivity::Connection&, const Common::Error&) override { closed = true; }
  void OnClientInfo(Connectivity::Connection*, const Connectivity::ConnectionInfo& info) override {
    lowest = info.LowestVersion;
    highest = info.HighestVersion;
    announced = true;
  }
  std::atomic<bool> closed{false};
  std::atomic<bool> announced{false};
  std::atomic<int> lowest{0};
  std::atomic<int> highest{0};
};

class HostSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.Started()) << host_.Output(); }
  void TearDown() override { ::unlink(settings_.c_str()); }

  void Write(const std::string& lines) { std::ofstream(settings_, std::ios::trunc) << lines; }

  // Opens a connection and waits until it announced itself or closed.
  std::unique_ptr<Connectivity::Connection> Open(Status& status) {
    Common::Error error;
    std::unique_ptr<Connectivity::Connection> connection;
    connector_->Connect(error, connection, nullptr, nullptr);
    EXPECT_FALSE(error);
    if (connection == nullptr) return nullptr;
    connection->SetStatusHandler(&status);
    connection->Open();
    EXPECT_TRUE(Eventually([&] { return status.announced.load() || status.closed.load(); }));
    return connection;
  }

  std::string settings_ = "/tmp/velrun-settings-" + std::to_string(::getpid()) + ".txt";
  velrun_test::TestHost host_{{"--packet-port", "0", "--settings", settings_}};
  std::shared_ptr<Binding::Connector> connector_ = velrun_test::MakeTcpTestConnector(host_.Port("packet"));
};

TEST_F(HostSettingsTest, TheNextConnectionAnnouncesTheGivenVersionsOnce) {
  Write("keep me\nclientinfo 1 3\n");
  Status first, second;
  std::unique_ptr<Connectivity::Connection> one = Open(first);
  EXPECT_EQ(first.lowest.load(), 1);
  EXPECT_EQ(first.highest.load(), 3);
  std::unique_ptr<Connectivity::Connection> two = Open(second);
  EXPECT_EQ(second.highest.load(), 2);
  std::ifstream in(settings_);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
  if (one) one->SetStatusHandler(nullptr);
  if (two) two->SetStatusHandler(nullptr);
}

TEST_F(HostSettingsTest, WithoutClientInfoTheLinkCloses) {
  Write("clientinfo none\n");
  Status status;
  std::unique_ptr<Connectivity::Connection> connection = Open(status);
  EXPECT_TRUE(Eventually([&] { return status.closed.load(); }));
  EXPECT_FALSE(status.announced.load());
  if (connection) connection->SetStatusHandler(nullptr);
}

TEST_F(HostSettingsTest, CloseAfterEndsTheLinkInsteadOfAnswering) {
  Write("close-after 1\n");
  Binding::MethodDescriptor call = velrun_test::EchoDescriptor();
  call.MethodId = 14;
  auto job = std::make_shared<Binding::JobImpl>(
      std::make_unique<velrun_test::EchoRequest>("x", call), connector_,
      std::make_shared<Communication::ConversationFactoryImpl>(2),
      std::make_shared<const Binding::InterfaceList>(Binding::InterfaceList{{9001, 3, 1, 0}}));
  EXPECT_EQ(job->Run(nullptr).GetCode(), Binding::kErrorRequestFailed);
  // Only the next connection.
  EXPECT_FALSE(job->Run(nullptr));
}

}  // namespace
