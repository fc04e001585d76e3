// The close of a connection's remote session against the test host serving a core: closes at once
// from many threads, waits that time out while the host ends, and a connection's close racing the
// runtime's shutdown while its close-session activity is left running. Each case has a watchdog,
// so a hang fails; they are meant for ThreadSanitizer too.
#include "pybind/connectivity/remote_session_close.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "binding/access_point_impl.h"
#include "binding/pipe_connector.h"
#include "common/system_messages.h"
#include "pybind/connectivity/connection_pool.h"
#include "pybind/runtime/gil.h"
#include "pybind/services/runtime_components.h"
#include "pycommon/error_codes.h"
#include "python_env.h"
#include "support/eventually.h"
#include "support/service_host.h"
#include "common/watchdog.h"

namespace PyBind {
namespace {

constexpr char kServices[] = "schema 198:3:1:0 221:3:1:0 271:2:1:0 274:1:1:0 304:5:1:0\n";
const uint32_t kTimedOut = Common::HResultFromWin32(Common::Win32::kTimeout);

Common::Guid Session(uint32_t n) {
  Common::Guid guid;
  EXPECT_TRUE(Common::Guid::Parse(guid, "5E55104E-0000-1111-2222-333344445555"));
  guid.data1 += n;
  return guid;
}

std::unique_ptr<Binding::AccessPoint> ConnectToHost(Binding::AccessPoint::StatusHandler* handler) {
  return Binding::AccessPointImpl::Create(
      46, Binding::MakePipeConnector(u"localhost", 46, 2, Connectivity::ConnectionInfo(), false), handler);
}

// Connections of protocol 35 ("zoq", every service) to the host.
class HostProtocols final : public ConnectionProtocols {
 public:
  uint32_t FindByName(const std::string&) const override { return 35; }
  std::string GetName(uint32_t) const override { return "zoq"; }
  uint32_t GetServiceFlags(uint32_t) const override { return 0x107u; }
  std::unique_ptr<Binding::AccessPoint> CreateLocalAccessPoint(
      uint32_t, Binding::AccessPoint::StatusHandler& handler) const override {
    return ConnectToHost(&handler);
  }
  std::unique_ptr<Binding::AccessPoint> CreateRemoteAccessPoint(
      uint32_t, const Binding::ConnectionTarget&, Binding::AccessPoint::StatusHandler& handler) const override {
    return ConnectToHost(&handler);
  }
};

class RemoteSessionCloseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Host().Started()) << host.Host().Output();
    host.Settings(kServices);
  }
  size_t CloseSessionCommands() {
    size_t count = 0;
    for (const std::string& call : host.Calls())
      if (call.find("command=CBC06F84-3E7B-4A6E-BC8E-01FBC4FF5E49") != std::string::npos) ++count;
    return count;
  }

  TestSupport::Watchdog watchdog{std::chrono::seconds(240)};
  velrun_test::ServiceHost host{{"--core", "in-memory://", "--update-wait", "100"}};
};

// Eight threads close sessions over one access point at once: each close sends its command and
// returns once the core has completed its activity.
TEST_F(RemoteSessionCloseTest, ClosesFromManyThreadsEachEndWithTheirActivity) {
  std::shared_ptr<Binding::AccessPoint> access_point = ConnectToHost(nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (uint32_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t round = 0; round < 5; ++round) {
        const Common::Error outcome = CloseRemoteSession(Session(t * 10 + round), access_point, 20000);
        if (outcome) {
          ++failed;
          ADD_FAILURE() << std::hex << outcome.GetCode();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(CloseSessionCommands(), 40u);
}

// Waits for activities left running time out, and the host ends while their cancelled waits are
// let go and new closes run: every close returns, with the time-out or the link's end.
TEST_F(RemoteSessionCloseTest, WaitsThatTimeOutWhileTheHostEnds) {
  host.AddSettings("close-session hold\n");
  std::shared_ptr<Binding::AccessPoint> access_point = ConnectToHost(nullptr);
  auto in_threads = [](const std::function<void(uint32_t)>& body) {
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 8; ++t) threads.emplace_back(body, t);
    return threads;
  };
  for (std::thread& thread : in_threads([&](uint32_t t) {
         EXPECT_EQ(CloseRemoteSession(Session(t), access_point, 20).GetCode(), kTimedOut);
       }))
    thread.join();
  std::atomic<int> returned{0};
  std::vector<std::thread> closing = in_threads([&](uint32_t t) {
    for (uint32_t round = 1; round < 4; ++round)
      EXPECT_NE(CloseRemoteSession(Session(t + round * 10), access_point, 200).GetCode(), 0u);
    ++returned;
  });
  ASSERT_TRUE(velrun_test::Eventually([&] { return CloseSessionCommands() >= 12; }));
  EXPECT_EQ(host.Host().Stop(), 0);
  for (std::thread& thread : closing) thread.join();
  EXPECT_EQ(returned, 8);
  // A close after the end fails at once.
  EXPECT_NE(CloseRemoteSession(Session(99), access_point, 20000).GetCode(), 0u);
}

// A connection's close, waiting for a close-session activity that never completes, races the
// runtime's shutdown (which closes the other connections' sessions the same way) and a getter:
// each connection sends one command, and everything returns.
TEST_F(RemoteSessionCloseTest, ACloseWaitingForItsSessionRacesTheShutdown) {
  test::EnsureInterpreter();
  host.AddSettings("close-session hold\n");
  ::setenv(kCloseSessionWaitSetting, "300", 1);
  auto pool = std::make_shared<ConnectionPoolComponent>(std::make_shared<HostProtocols>());
  for (uint32_t n = 0; n < 3; ++n) {
    ConnectionParameters parameters;
    parameters.protocol_id = 35;
    parameters.connection_id = Session(n);
    pool->ConnectLocal(parameters, nullptr);
    pool->GetQarnProvider(Session(n));  // the item tree opens the remote session
  }
  {
    MultiThreadingUnlock unlocked;
    std::thread closing([&] { pool->Close(Session(0)); });
    ASSERT_TRUE(velrun_test::Eventually([&] { return CloseSessionCommands() >= 1; }));
    std::thread getter([&] {
      try {
        pool->GetTolMessageProcessor(Session(0));
      } catch (const Common::Error& error) {
        EXPECT_EQ(error.GetCode(), kErrorNoConnection);
      }
    });
    pool->Shutdown();
    closing.join();
    getter.join();
  }
  ::unsetenv(kCloseSessionWaitSetting);
  EXPECT_EQ(CloseSessionCommands(), 3u);
}

}  // namespace
}  // namespace PyBind
