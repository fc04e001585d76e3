// Service browsers: the target's normalisation, the local pipe versions, the lazy listing of the
// local browser, and listing and connecting against the test host's agent side.
#include "binding/service_browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "binding/binder.h"
#include "binding/local_endpoints.h"
#include "binding/pipe_connector.h"
#include "common/text.h"
#include "connectivity/current_token.h"
#include "network/browser_config.h"
#include "network/computer_browser.h"
#include "network/pipe_listener.h"
#include "support/temp_registry.h"
#include "system/components.h"
#include "binding/recording_owner.h"
#include "support/test_host.h"
#include "windows/registry.h"
#include "windows/win32_types.h"

namespace Binding {
namespace {

std::string Whole(const Common::Error& error) { return Common::ToUtf8(Common::Error::ToText(error)); }
std::string Text(const Common::Error& error) { return Common::ToUtf8(error.GetText()); }

using Owner = velrun_test::RecordingOwner;

TEST(ServiceBrowserImplTest, TargetIsTrimmedAndASchemeConnectsNowhere) {
  struct Case {
    const char* name;
    uint32_t port;
    const char* computer;
    const char* display;
    const char* scheme;  // null: none
  };
  const Case cases[] = {
      {" \tfar \n", 0, "far", "far", nullptr},
      {"far", 9000, "far", "far:9000", nullptr},
      {"HTTPS://far.example", 0, "far.example", "far.example", "https"},
      {"  ftp://far  ", 21, "far", "far:21", "ftp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTarget target;
    target.ComputerName = c.name;
    target.Port = c.port;
    // No computer browser: a browser that reached the network would fail with another code.
    ServiceBrowserImpl browser(nullptr, target);
    EXPECT_EQ(browser.GetTargetComputerName(), c.computer);
    EXPECT_EQ(Common::ToUtf8(browser.GetDisplayName()), c.display);
    if (c.scheme == nullptr) continue;
    Owner owner;
    std::unique_ptr<AccessPoint> access_point;
    const Common::Error error = browser.Connect(35, &owner, access_point);
    EXPECT_EQ(error.GetCode(), kErrorSchemeUnsupported);
    EXPECT_EQ(Text(error), c.scheme);
    EXPECT_EQ(error.GetNumberField("ComponentID"), 35u);
    EXPECT_EQ(access_point, nullptr);
    EXPECT_TRUE(owner.connected.empty());
  }
}

class LocalPipeVersionTest : public velrun_test::TempRegistry {};

TEST_F(LocalPipeVersionTest, ConfiguredVersionsWithinTheTable) {
  const Windows::Registry registry(Windows::HkeyLocalMachine(), 1);
  const Common::WString kHarrowmark = u"Software\\Velmora\\Harrowmark\\Settings";
  ASSERT_TRUE(registry.WriteString(kHarrowmark, u"DMLPipeVersion", u"1", Windows::REG_SZ));
  ASSERT_TRUE(registry.WriteString(kHarrowmark, u"ZOQPipeVersion", u"1", Windows::REG_SZ));
  ASSERT_TRUE(registry.WriteString(u"Software\\Velmora\\Harrowmark\\CommonComponents\\ServiceProcess\\Settings",
                                   u"ServiceProcessPipeVersion", u"1", Windows::REG_SZ));
  ASSERT_TRUE(registry.WriteString(u"Software\\Velmora\\QELT\\Settings", u"QELTPipeVersion", u"5", Windows::REG_SZ));
  struct Case {
    uint32_t code;
    uint16_t version;
  };
  const Case cases[] = {
      {46, 2},  // always 2, whatever is configured
      {43, 2},  // never below 2
      {35, 1},  // as configured
      {45, 2},  // at most the table's highest
      {33, 2},  // not configured: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    uint16_t version = 0;
    const Common::Error error = GetLocalPipeVersion(c.code, version);
    ASSERT_FALSE(error) << Whole(error);
    EXPECT_EQ(version, c.version);
  }
  uint16_t version = 0;
  EXPECT_EQ(GetLocalPipeVersion(44, version).GetCode(), Common::kErrorComponentNotFound);
}

// Binders whose service browsers are scripted.
struct Script {
  int binders = 0;
  int browsers = 0;
  int listings = 0;
  Common::Error make_failure;              // the browser cannot be made
  std::vector<Common::Error> list_results;  // the listings' outcomes in turn; then success
};

class ScriptedBrowser final : public ServiceBrowser {
 public:
  explicit ScriptedBrowser(Script& script) : script_(script) {}
  Common::Error GetComputerName(Common::WString& name) override {
    name = u"scripted";
    return Common::Error();
  }
  Common::Error ListServices(std::vector<uint16_t>& codes) override {
    const size_t index = static_cast<size_t>(script_.listings++);
    if (index < script_.list_results.size() && script_.list_results[index]) return script_.list_results[index];
    codes = {35, 46};
    return Common::Error();
  }
  Common::Error Connect(uint32_t, AccessPoint::StatusHandler*, std::unique_ptr<AccessPoint>&) override {
    return Common::Error::Create(0, 1);
  }

 private:
  Script& script_;
};

class ScriptedBinder final : public BinderImpl {
 public:
  explicit ScriptedBinder(Script& script) : script_(script) {}

 protected:
  void DoCreateServiceBrowser(Common::Error& error, const ConnectionTarget& target,
                              std::unique_ptr<ServiceBrowser>& out) override {
    EXPECT_EQ(target.ComputerName, "localhost");
    ++script_.browsers;
    error = script_.make_failure;
    if (!error) out = std::make_unique<ScriptedBrowser>(script_);
  }

 private:
  Script& script_;
};

TEST(LocalServiceBrowserTest, AFailureToMakeTheListingBrowserIsFinal) {
  Script script;
  script.make_failure = Common::Error::Create(0, 0xAD0022);
  LocalServiceBrowserImpl browser(false, [&script]() -> std::unique_ptr<Binder> {
    ++script.binders;
    return std::make_unique<ScriptedBinder>(script);
  });
  for (int call = 0; call < 3; ++call) {
    std::vector<uint16_t> codes{1};
    const Common::Error error = browser.ListServices(codes);
    EXPECT_EQ(error.GetCode(), kErrorLocalBinding);
    EXPECT_EQ(Text(error), "Failed to create a local binding to enumerate local services.");
    EXPECT_EQ(error.GetCause().GetCode(), 0xAD0022u);
    EXPECT_TRUE(codes.empty());
  }
  EXPECT_EQ(script.binders, 1);
  EXPECT_EQ(script.browsers, 1);
  Common::WString name;
  EXPECT_FALSE(browser.GetComputerName(name));
  EXPECT_EQ(name, u"localhost");
}

TEST(LocalServiceBrowserTest, AFailedListingIsTriedAgainByTheNextCall) {
  Script script;
  script.list_results = {Common::Error::Create(0, 0xAD0002)};
  LocalServiceBrowserImpl browser(false, [&script]() -> std::unique_ptr<Binder> {
    ++script.binders;
    return std::make_unique<ScriptedBinder>(script);
  });
  std::vector<uint16_t> codes;
  const Common::Error failed = browser.ListServices(codes);
  EXPECT_EQ(failed.GetCode(), kErrorLocalListing);
  EXPECT_EQ(Text(failed), "Failed to enumerate local services.");
  EXPECT_EQ(failed.GetCause().GetCode(), 0xAD0002u);
  const Common::Error again = browser.ListServices(codes);
  ASSERT_FALSE(again) << Whole(again);
  EXPECT_EQ(codes, (std::vector<uint16_t>{35, 46}));
  EXPECT_EQ(script.binders, 1);
  EXPECT_EQ(script.browsers, 1);
  EXPECT_EQ(script.listings, 2);
}

// The test host with its agent on the session port and its family pipes; the browsers look the
// computer up over TCP at that port.
class AgentSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Started()) << host_.Output();
    ::setenv(Network::kPipeDirSetting, host_.PipeDir().c_str(), 1);
    computers_ = std::make_shared<ComputerBrowser>(config_);
  }
  void TearDown() override {
    ::unsetenv(Network::kPipeDirSetting);
    ::unlink(settings_.c_str());
  }

  ConnectionTarget Target(const std::string& name) {
    ConnectionTarget target;
    target.ComputerName = name;
    target.Port = static_cast<uint32_t>(host_.Port("session"));
    return target;
  }

  static std::string WriteSettings() {
    const std::string path = "/tmp/velrun-browser-agent-" + std::to_string(::getpid());
    // 34 is served only at versions this program does not speak.
    std::ofstream(path) << "components 46:2:2 35:1:2 34:3:4\n";
    return path;
  }

  ComputerBrowserConfig config_ = [] {
    ComputerBrowserConfig config;
    config.client_udp_port = 0xFFFFFFFF;  // look-ups over TCP only
    return config;
  }();
  const std::string settings_ = WriteSettings();
  velrun_test::TestHost host_{{"--agent", settings_}};
  std::shared_ptr<ComputerBrowser> computers_;
};

TEST_F(AgentSideTest, TheLoopbackAddressIsThisComputerListedAndReachedOverItsPipes) {
  ServiceBrowserImpl browser(computers_, Target("127.0.0.1"));
  std::vector<uint16_t> codes;
  const Common::Error listed = browser.ListServices(codes);
  ASSERT_FALSE(listed) << Whole(listed);
  EXPECT_EQ(codes, (std::vector<uint16_t>{35, 46}));  // component-table order
  EXPECT_TRUE(browser.IsLocal());
  EXPECT_EQ(browser.GetTargetComputerName(), "localhost");
  Common::WString name;
  ASSERT_FALSE(browser.GetComputerName(name));
  EXPECT_EQ(name, u"velrun-test-host");

  for (uint32_t code : {46u, 35u}) {
    SCOPED_TRACE(code);
    Owner owner;
    std::unique_ptr<AccessPoint> access_point;
    const Common::Error error = browser.Connect(code, &owner, access_point);
    ASSERT_FALSE(error) << Whole(error);
    ASSERT_NE(access_point, nullptr);
    EXPECT_EQ(owner.connected, std::vector<AccessPoint*>{access_point.get()});
    EXPECT_EQ(access_point->GetComponentId(), code);
    ConnectorInfo info;
    access_point->GetConnectorInfo(info);
    EXPECT_EQ(info.IsLocal, 1u);  // the pipe connector
    EXPECT_EQ(info.TargetName, u"localhost");
  }
}

// The test switch VELRUN_TEST_FORCE_TCP: the loopback address is then another computer, reached
// through its agent over TCP instead of the local pipe (whose connect succeeds above).
TEST_F(AgentSideTest, TheForceTcpSwitchKeepsTheLoopbackAddressOffThePipes) {
  ::setenv("VELRUN_TEST_FORCE_TCP", "1", 1);
  ServiceBrowserImpl browser(computers_, Target("127.0.0.1"));
  std::vector<uint16_t> codes;
  const Common::Error listed = browser.ListServices(codes);
  Owner owner;
  std::unique_ptr<AccessPoint> access_point;
  const Common::Error error = browser.Connect(35, &owner, access_point);
  ::unsetenv("VELRUN_TEST_FORCE_TCP");
  ASSERT_FALSE(listed) << Whole(listed);
  EXPECT_EQ(codes, (std::vector<uint16_t>{35, 46}));
  EXPECT_FALSE(browser.IsLocal());
  EXPECT_EQ(browser.GetTargetComputerName(), "127.0.0.1");
  // The agent refuses a logon without credentials (the pipe would have taken it).
  EXPECT_EQ(error.GetCode(), kErrorEstablishFailed) << Whole(error);
  EXPECT_EQ(error.GetCause().GetCode(), 0x30001u) << Whole(error);
  EXPECT_EQ(access_point, nullptr);
}

TEST_F(AgentSideTest, FamiliesThatCannotBeReached) {
  struct Case {
    const char* what;
    uint32_t code;
    bool override_protocol;
    uint32_t error;
    std::string text;
    uint32_t cause;  // kAnyCause: not checked
  };
  constexpr uint32_t kAnyCause = 0xFFFFFFFF;
  const Case cases[] = {
      {"no pipe for the family", 34, false, kErrorEstablishFailed, Common::ToUtf8(GetLocalConnectionErrorText(34)),
       kAnyCause},
      {"an override asks the agent, which lacks it", 34, true, kErrorEstablishFailed,
       "The required service is unavailable on the remote machine.", 0x30431},
      {"not a family", 44, false, Common::kErrorComponentNotFound, "Cannot find a component with ID ','.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionTarget target = Target("127.0.0.1");
    if (c.override_protocol) target.Options[c.code] = std::make_shared<ProtocolOverride>();
    ServiceBrowserImpl browser(computers_, target);
    Owner owner;
    std::unique_ptr<AccessPoint> access_point;
    const Common::Error error = browser.Connect(c.code, &owner, access_point);
    EXPECT_EQ(error.GetCode(), c.error) << Whole(error);
    EXPECT_EQ(Text(error), c.text);
    if (c.cause != kAnyCause) {
      EXPECT_EQ(error.GetCause().GetCode(), c.cause) << Whole(error);
    }
    EXPECT_EQ(access_point, nullptr);
    EXPECT_TRUE(owner.connected.empty());
  }
}

TEST_F(AgentSideTest, StoredCredentialsLogOnBeforeThePipe) {
  int logons = 0;
  PipeLogonOverride logon([&logons](const Common::WString& user, const Common::WString&, bool,
                                    std::unique_ptr<Connectivity::SecurityToken>&) {
    ++logons;
    EXPECT_EQ(user, u"someone");
    return Common::Error::Create(0, Connectivity::kErrorLogonRefused);
  });
  ConnectionTarget target = Target("127.0.0.1");
  target.UserName = u"someone";
  target.Password = u"wrong";
  ServiceBrowserImpl browser(computers_, target);
  std::unique_ptr<AccessPoint> access_point;
  const Common::Error error = browser.Connect(46, nullptr, access_point);
  EXPECT_EQ(error.GetCode(), kErrorEstablishFailed) << Whole(error);
  EXPECT_EQ(error.GetNumberField("ServiceID"), 46u);
  EXPECT_EQ(error.GetCause().GetCode(), kErrorLogon) << Whole(error);
  EXPECT_EQ(access_point, nullptr);
  EXPECT_GE(logons, 1);
}

TEST_F(AgentSideTest, AComputerThatDoesNotAnswer) {
  ConnectionTarget target = Target("127.0.0.1");
  target.Port = 1;  // nobody listens
  ServiceBrowserImpl browser(computers_, target);
  std::vector<uint16_t> codes{1};
  EXPECT_EQ(browser.ListServices(codes).GetCode(), kErrorBrowseComputer);
  EXPECT_TRUE(codes.empty());
  Common::WString name;
  EXPECT_EQ(browser.GetComputerName(name).GetCode(), kErrorNoComputerName);
  std::unique_ptr<AccessPoint> access_point;
  const Common::Error error = browser.Connect(46, nullptr, access_point);
  EXPECT_EQ(error.GetCode(), kErrorComputerNotFound);
  EXPECT_EQ(error.GetNumberField("ServiceID"), 46u);
}

}  // namespace
}  // namespace Binding
