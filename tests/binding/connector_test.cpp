// Connectors: the pipe connector against the test host's family pipes, the agent connector up to
// its network activity, the identity locks, the address resolution and the host-name rule.
#include "binding/connector.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binding/agent_connector.h"
#include "binding/comp_ident_guards.h"
#include "binding/connect_errors.h"
#include "binding/local_endpoints.h"
#include "binding/pipe_connector.h"
#include "common/text.h"
#include "connectivity/current_token.h"
#include "network/interruptible_socket.h"
#include "network/pipe_listener.h"
#include "network/socket.h"
#include "support/eventually.h"
#include "support/test_host.h"
#include "windows/version.h"

namespace {

using velrun_test::Eventually;
using Binding::Connector;

std::string Text(const Common::Error& error) { return Common::ToUtf8(error.GetText()); }
std::string Whole(const Common::Error& error) { return Common::ToUtf8(Common::Error::ToText(error)); }

#define ASSERT_NO_ERROR(expression)            \
  do {                                         \
    const Common::Error failed_ = expression;  \
    ASSERT_FALSE(failed_) << Whole(failed_);   \
  } while (false)
#define EXPECT_NO_ERROR(expression)            \
  do {                                         \
    const Common::Error failed_ = expression;  \
    EXPECT_FALSE(failed_) << Whole(failed_);   \
  } while (false)

class PipeConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Started()) << host_.Output();
    ::setenv(Network::kPipeDirSetting, host_.PipeDir().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(Network::kPipeDirSetting);
    ::unlink(record_.c_str());
  }

  int Count(const std::string& line) {
    std::ifstream in(record_);
    int count = 0;
    for (std::string read; std::getline(in, read);) count += read == line;
    return count;
  }

  Common::Error Connect(Connector& connector, Binding::CredentialsProvider* provider = nullptr) {
    Common::Error error;
    std::unique_ptr<Connectivity::Connection> connection;
    connector.Connect(error, connection, provider, nullptr);
    if (!error) connections_.push_back(std::move(connection));
    return error;
  }

  static inline int serial_ = 0;
  std::string record_ = "/tmp/velrun-connector-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_) + ".txt";
  velrun_test::TestHost host_{{"--record", record_}};
  std::vector<std::unique_ptr<Connectivity::Connection>> connections_;
};

// Logs on as this process's user and counts the logons.
struct CountingLogon {
  std::atomic<int> logons{0};
  Binding::PipeLogonOverride scope{[this](const Common::WString&, const Common::WString& password, bool,
                                          std::unique_ptr<Connectivity::SecurityToken>& out) {
    ++logons;
    if (password != u"right") {
      return Common::Error::Create(0, Connectivity::kErrorLogonRefused);
    }
    out = Connectivity::GetCurrentToken();
    return Common::Error();
  }};
};

TEST_F(PipeConnectorTest, ConnectionsShareOnePipeAChannelEachUntilTheCredentialsChange) {
  CountingLogon logon;
  std::unique_ptr<Connector> connector =
      Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(), false);
  ASSERT_NO_ERROR(Connect(*connector));
  ASSERT_NO_ERROR(Connect(*connector));
  // The link's first channel is kept by the connector.
  ASSERT_TRUE(Eventually([&] { return Count("pipe channel") == 3; })) << Count("pipe channel") << " " << Count("pipe connected");
  EXPECT_EQ(Count("pipe connected"), 1);

  connector->SetCredentials(u"", u"");  // the same (empty) strings: the link stays
  ASSERT_NO_ERROR(Connect(*connector));
  ASSERT_TRUE(Eventually([&] { return Count("pipe channel") == 4; }));
  EXPECT_EQ(Count("pipe connected"), 1);

  connector->SetCredentials(u"someone", u"right");
  ASSERT_NO_ERROR(Connect(*connector));
  ASSERT_NO_ERROR(Connect(*connector));
  ASSERT_TRUE(Eventually([&] { return Count("pipe connected") == 2; }));
  EXPECT_EQ(logon.logons.load(), 1);  // the token is made once and kept
}

// Answers with the given credentials a limited number of times.
struct Provider : Binding::CredentialsProvider {
  bool AskCredentials(const Common::WString& target, Common::WString& user, Common::WString& password) override {
    asked.push_back(Common::ToUtf8(target) + " " + Common::ToUtf8(user));
    if (answers-- <= 0) return false;
    user = u"someone";
    password = u"right";
    return true;
  }
  int answers = 1;
  std::vector<std::string> asked;
};

TEST_F(PipeConnectorTest, ARefusedLogonAsksTheProviderAndTriesAgain) {
  CountingLogon logon;
  std::unique_ptr<Connector> connector =
      Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(), false, u"someone", u"wrong");
  Provider provider;
  ASSERT_NO_ERROR(Connect(*connector, &provider));
  EXPECT_EQ(provider.asked, std::vector<std::string>{"localhost someone"});
  EXPECT_EQ(logon.logons.load(), 2);

  std::unique_ptr<Connector> declined =
      Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(), false, u"someone", u"wrong");
  Provider none;
  none.answers = 0;
  const Common::Error error = Connect(*declined, &none);
  EXPECT_EQ(error.GetCode(), Binding::kErrorEstablishFailed);
  EXPECT_EQ(error.GetNumberField("ServiceID"), 46u);
  EXPECT_EQ(error.GetCause().GetCode(), Binding::kErrorLogon);
  EXPECT_EQ(none.asked.size(), 1u);
  EXPECT_EQ(Whole(error).find("wrong"), std::string::npos);
}

TEST_F(PipeConnectorTest, StoredCredentialsLogOnThroughTheSystemWhichRefusesThem) {
  std::unique_ptr<Connector> connector = Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(),
                                                                    false, u"someone", u"s3cret-pw");
  const Common::Error error = Connect(*connector);
  EXPECT_EQ(error.GetCode(), Binding::kErrorEstablishFailed);
  EXPECT_EQ(Text(error), "Failed to establish connection.");
  EXPECT_EQ(error.GetCause().GetCode(), Binding::kErrorLogon);
  EXPECT_EQ(Whole(error).find("s3cret"), std::string::npos);
  EXPECT_EQ(Count("pipe connected"), 0);
}

TEST_F(PipeConnectorTest, BeforeElevationTheThreadsTokenIsUsedEvenWithCredentials) {
  CountingLogon logon;
  Windows::VersionOverride version(0x0A280105);  // 5.1
  std::unique_ptr<Connector> connector = Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(),
                                                                    true, u"someone", u"wrong");
  EXPECT_NO_ERROR(Connect(*connector));
  EXPECT_EQ(logon.logons.load(), 0);
}

TEST_F(PipeConnectorTest, FailuresNameTheService) {
  // Family 43 has no pipe of its own.
  std::unique_ptr<Connector> process =
      Binding::MakePipeConnector(u"localhost", 43, 2, Connectivity::ConnectionInfo(), false);
  EXPECT_EQ(Connect(*process).GetCode(), Binding::kErrorNoEndpoint);

  // A family whose service does not run.
  std::unique_ptr<Connector> absent = Binding::MakePipeConnector(u"localhost", 33, 2, Connectivity::ConnectionInfo(), false);
  const Common::Error error = Connect(*absent);
  EXPECT_EQ(error.GetCode(), Binding::kErrorEstablishFailed);
  EXPECT_EQ(error.GetText(), Common::WString(Binding::GetLocalConnectionErrorText(33)));
  EXPECT_EQ(error.GetNumberField("ServiceID"), 33u);
  EXPECT_FALSE(error.GetCause().IsEmpty());

  // Invalidated for good, whatever the pipe.
  std::unique_ptr<Connector> lost = Binding::MakePipeConnector(u"localhost", 35, 2, Connectivity::ConnectionInfo(), false);
  ASSERT_NO_ERROR(Connect(*lost));
  lost->Invalidate();
  lost->Invalidate();
  const Common::Error invalid = Connect(*lost);
  EXPECT_EQ(invalid.GetCode(), Binding::kErrorConnectionLost);
  EXPECT_EQ(Text(invalid), "Connection to the specified Velmora ZOQ Service has been lost.");
  EXPECT_EQ(invalid.GetNumberField("ServiceID"), 35u);
}

TEST_F(PipeConnectorTest, InfoDescribesThisComputer) {
  std::unique_ptr<Connector> connector =
      Binding::MakePipeConnector(u"target", 46, 3, Connectivity::ConnectionInfo(), false);
  Binding::ConnectorInfo info;
  connector->GetInfo(info);
  EXPECT_EQ(info.IsLocal, 1u);
  EXPECT_EQ(info.TargetName, u"target");
  EXPECT_EQ(info.Version, 3u);
  EXPECT_EQ(Common::ToUtf8(info.HostName), Binding::GetLocalAddresses().front());
  EXPECT_TRUE(connector->HasNoCredentials());
}

TEST(AgentConnectorTest, AFamilyWithoutAnAgentFailsBeforeAnyNetworkActivity) {
  // No browser and no computer: anything past the family check would fail differently.
  std::unique_ptr<Connector> connector =
      Binding::MakeAgentConnector(u"far", 45, 2, nullptr, nullptr, std::make_shared<std::mutex>(), u"", u"", {});
  Common::Error error;
  std::unique_ptr<Connectivity::Connection> connection;
  connector->Connect(error, connection, nullptr, nullptr);
  EXPECT_EQ(error.GetCode(), Binding::kErrorNoEndpoint);
  Binding::ConnectorInfo info;
  connector->GetInfo(info);
  EXPECT_EQ(info.IsLocal, 0u);
  EXPECT_EQ(info.TargetName, u"far");
  EXPECT_TRUE(info.HostName.empty());

  connector->Invalidate();
  connector->Connect(error, connection, nullptr, nullptr);
  EXPECT_EQ(error.GetCode(), Binding::kErrorConnectionLost);
  EXPECT_EQ(error.GetNumberField("ServiceID"), 45u);
}

TEST(AgentConnectorTest, AConnectWaitsForTheComputersIdentityLock) {
  const Network::SocketAddress address = Network::SocketAddress::FromText("192.0.2.7", 0);
  std::shared_ptr<std::mutex> lock = Binding::Detail::CompIdentGuards::Get()->Acquire(address);
  std::unique_ptr<Connector> connector =
      Binding::MakeAgentConnector(u"far", 35, 2, nullptr, nullptr, lock, u"", u"", {});
  std::atomic<bool> done{false};
  Common::Error error;
  std::unique_lock<std::mutex> held(*lock);
  std::thread connecting([&] {
    std::unique_ptr<Connectivity::Connection> connection;
    connector->Connect(error, connection, nullptr, nullptr);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  held.unlock();
  connecting.join();
  // No computer object to open: the agent text.
  EXPECT_EQ(error.GetCode(), Binding::kErrorEstablishFailed);
  EXPECT_EQ(Text(error),
            "Cannot establish connection. Make sure that the agent is installed on the machine. Also, check the "
            "configuration of the machine's firewall.");
  EXPECT_EQ(error.GetNumberField("ServiceID"), 35u);
}

TEST(AgentConnectorTest, TheHostNameIsThePeersAddressAndAPeerThatResetTheLinkIsALoss) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "connected");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int served = ::accept(listener, nullptr, nullptr);
    ASSERT_NE(served, -1);
    if (reset) {
      // Closed with a linger of 0: the client gets a reset.
      const linger abort_now{1, 0};
      ::setsockopt(served, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
      ::close(served);
      char byte;
      EXPECT_EQ(::recv(client, &byte, 1, 0), -1);
    }
    Network::InterruptibleSocketImpl stream(client);
    Common::WString host;
    const Common::Error error = Binding::HostNameOfStream(stream, 35, host);
    if (!reset) {
      EXPECT_FALSE(error) << Whole(error);
      EXPECT_FALSE(host.empty());
      ::close(served);
      continue;
    }
    // A loss, which an open names by its step.
    EXPECT_EQ(error.GetCode(), Binding::kErrorConnectionLost);
    EXPECT_EQ(error.GetNumberField("ServiceID"), 35u);
  }
  ::close(listener);
}

TEST(CompIdentGuardsTest, OneMutexPerAddressWhileSomeoneHoldsIt) {
  auto guards = Binding::Detail::CompIdentGuards::Get();
  const size_t before = guards->Size();
  const auto a = Network::SocketAddress::FromText("192.0.2.1", 1);
  const auto a_other_port = Network::SocketAddress::FromText("192.0.2.1", 2);
  const auto b = Network::SocketAddress::FromText("192.0.2.2", 1);
  std::shared_ptr<std::mutex> first = guards->Acquire(a);
  EXPECT_EQ(guards->Acquire(a_other_port), first);
  std::shared_ptr<std::mutex> other = guards->Acquire(b);
  EXPECT_NE(other, first);
  EXPECT_EQ(guards->Size(), before + 2);
  other.reset();
  EXPECT_EQ(guards->Size(), before + 1);
  first.reset();
  EXPECT_EQ(guards->Size(), before);
}

TEST(ConnectErrorsTest, TargetsResolveToOneAddressOrTheUnreachableHostError) {
  Network::SocketAddress address;
  ASSERT_FALSE(Binding::ResolveTargetAddress("127.0.0.1", 35, address));
  EXPECT_EQ(address.ToText(), "127.0.0.1");
  // A name with addresses of both families gives its IPv4 one.
  const std::vector<Network::SocketAddress> all = Network::SocketAddress::Resolve("localhost");
  bool has_v4 = false;
  for (const auto& found : all) has_v4 = has_v4 || found.Family() == AF_INET;
  ASSERT_FALSE(Binding::ResolveTargetAddress("localhost", 35, address));
  EXPECT_EQ(address.Family(), has_v4 ? AF_INET : all.front().Family());
  ASSERT_FALSE(Binding::ResolveTargetAddress("::1", 35, address));
  EXPECT_EQ(address.ToText(), "::1");

  const Common::Error error = Binding::ResolveTargetAddress("no-such-host.invalid", 35, address);
  EXPECT_EQ(error.GetCode(), Binding::kErrorUnreachableHost);
  EXPECT_NE(Text(error).find("Destination host 'no-such-host.invalid' is unreachable"), std::string::npos);
  EXPECT_EQ(error.GetNumberField("ServiceID"), 35u);
}

TEST(ConnectErrorsTest, NoAgentTextsNameTheHost) {
  const Common::Error error = Binding::MakeNoAgentError(0xAD0015, 9999, "far-away");
  EXPECT_EQ(error.GetCode(), 0xAD0015u);
  EXPECT_NE(Text(error).find("on host 'far-away'"), std::string::npos);
  EXPECT_EQ(error.GetNumberField("ServiceID"), 9999u);
}

}  // namespace
