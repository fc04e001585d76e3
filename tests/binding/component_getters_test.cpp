// The component getters: a local family against the test host's pipes and without a host, and the
// remote getters' failures and their road to a computer's agent.
#include "binding/component_getters.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "binding/local_endpoints.h"
#include "binding/service_browser.h"
#include "common/text.h"
#include "network/pipe_listener.h"
#include "binding/recording_owner.h"
#include "support/test_host.h"

namespace Binding {
namespace {

std::string Whole(const Common::Error& error) { return Common::ToUtf8(Common::Error::ToText(error)); }

using Owner = velrun_test::RecordingOwner;

// Points the pipe directory at `dir` for the scope.
struct PipeDir {
  explicit PipeDir(const std::string& dir) { ::setenv(Network::kPipeDirSetting, dir.c_str(), 1); }
  ~PipeDir() { ::unsetenv(Network::kPipeDirSetting); }
};

TEST(LocalGetterTest, ReachesTheHostByItsFamilyPipe) {
  velrun_test::TestHost host;
  ASSERT_TRUE(host.Started()) << host.Output();
  PipeDir pipes(host.PipeDir());
  Owner owner;
  Common::Error error = Common::Error::Create(0, 1);
  std::unique_ptr<AccessPoint> access_point = GetLocalDmlAccessPoint(&owner, &error);
  ASSERT_NE(access_point, nullptr) << Whole(error);
  EXPECT_FALSE(error);
  EXPECT_EQ(access_point->GetComponentId(), 46u);
  EXPECT_EQ(owner.connected, std::vector<AccessPoint*>{access_point.get()});
  ConnectorInfo info;
  access_point->GetConnectorInfo(info);
  EXPECT_EQ(info.IsLocal, 1u);
}

TEST(LocalGetterTest, WithoutAHostTheSlotHoldsTheConnectorsFailure) {
  char folder[] = "/tmp/velrun-no-host-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  PipeDir pipes(folder);
  using Getter = std::unique_ptr<AccessPoint> (*)(AccessPoint::StatusHandler*, Common::Error*);
  const struct {
    Getter getter;
    uint32_t code;
  } cases[] = {{GetLocalDmlAccessPoint, 46}, {GetLocalZoqAccessPoint, 35}, {GetLocalQeltAccessPoint, 45},
               {GetLocalQofAccessPoint, 33}, {GetLocalXeqAccessPoint, 34}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Owner owner;
    Common::Error error;
    EXPECT_EQ(c.getter(&owner, &error), nullptr);
    EXPECT_EQ(error.GetCode(), kErrorEstablishFailed) << Whole(error);
    EXPECT_EQ(error.GetText(), GetLocalConnectionErrorText(c.code));
    EXPECT_EQ(error.GetNumberField("ServiceID"), c.code);
    EXPECT_TRUE(owner.connected.empty());
    EXPECT_EQ(c.getter(nullptr, nullptr), nullptr);  // no slot: nothing to store
  }
  std::filesystem::remove_all(folder);
}

TEST(RemoteGetterTest, AFailureNamesTheServiceAndTheRoad) {
  ConnectionTarget target;
  target.ComputerName = "ftp://far";  // no scheme is supported: nothing is connected
  Owner owner;
  Common::Error error;
  EXPECT_EQ(GetRemoteQofAccessPoint(target, &owner, &error), nullptr);
  EXPECT_EQ(error.GetCode(), kErrorEstablishFailed);
  const std::string text = Common::ToUtf8(error.GetText());
  EXPECT_NE(text.find("QOF Service"), std::string::npos) << Whole(error);
  EXPECT_NE(text.find("ftp://far:9876"), std::string::npos) << Whole(error);
  EXPECT_EQ(error.GetCause().GetCode(), kErrorSchemeUnsupported);
  EXPECT_EQ(error.GetCause().GetNumberField("ComponentID"), 33u);
  EXPECT_TRUE(owner.connected.empty());
  EXPECT_EQ(GetRemoteXeqAccessPoint(target, nullptr, nullptr), nullptr);
}

TEST(RemoteGetterTest, ThisComputerByItsLoopbackAddressThroughItsAgent) {
  const std::string settings = "/tmp/velrun-getter-agent-" + std::to_string(::getpid());
  std::ofstream(settings) << "components 35:1:2 46:2:2\n";
  velrun_test::TestHost host({"--agent", settings});
  ASSERT_TRUE(host.Started()) << host.Output();
  PipeDir pipes(host.PipeDir());
  ConnectionTarget target;
  target.ComputerName = "127.0.0.1:" + std::to_string(host.Port("session"));
  Owner owner;
  Common::Error error;
  std::unique_ptr<AccessPoint> access_point = GetRemoteZoqAccessPoint(target, &owner, &error);
  ::unlink(settings.c_str());
  ASSERT_NE(access_point, nullptr) << Whole(error);
  EXPECT_FALSE(error);
  EXPECT_EQ(access_point->GetComponentId(), 35u);
  EXPECT_EQ(owner.connected, std::vector<AccessPoint*>{access_point.get()});
}

}  // namespace
}  // namespace Binding
