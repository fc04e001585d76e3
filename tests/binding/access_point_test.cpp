// The access point against the test host's services through the test connector (TCP to its
// --packet-port): what it learns at start, the connectivity-version negotiation, the credentials
// step, the client access control, the loss of the service and the end of its proxy.
#include "binding/access_point_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "binding/service_manager.h"
#include "common/text.h"
#include "common/watchdog.h"
#include "dml/view_manager.h"
#include "support/eventually.h"
#include "support/service_host.h"
#include "support/tcp_test_connector.h"

namespace Binding {
namespace {

using ServiceManagement::InterfaceInfo;

class Owner final : public AccessPoint::StatusHandler, public CredentialsProvider {
 public:
  void OnConnected(AccessPoint*) override {}
  void OnClosed(AccessPoint* access_point) override {
    closed_by = std::this_thread::get_id();
    last = access_point;
    ++closed;
  }
  void OnError(AccessPoint*, const Common::Error&) override { ++errors; }
  CredentialsProvider* GetCredentialsProvider() override { return provide ? this : nullptr; }
  ConnectContext* GetConnectContext() override { return nullptr; }

  bool AskCredentials(const Common::WString& target, Common::WString& user, Common::WString& password) override {
    ++asked;
    asked_for = target;
    if (on_ask) on_ask();
    user = u"alice";
    password = u"secret";
    return give;
  }

  std::atomic<int> closed{0};
  std::atomic<int> errors{0};
  std::thread::id closed_by;
  AccessPoint* last = nullptr;
  bool provide = false;
  bool give = false;
  int asked = 0;
  Common::WString asked_for;
  std::function<void()> on_ask;
};

bool SameInfo(const InterfaceInfo& a, const InterfaceInfo& b) {
  return a.ID == b.ID && a.Version == b.Version && a.MinVersion == b.MinVersion && a.Features == b.Features;
}

class AccessPointTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.Host().Started()) << host.Host().Output(); }

  std::unique_ptr<Connector> MakeConnector(uint32_t code = 46, uint32_t version = 2) {
    return velrun_test::MakeTcpTestConnector(host.Host().Port("packet"), code, version);
  }
  std::shared_ptr<AccessPoint> Create(AccessPoint::StatusHandler* handler = nullptr) {
    return AccessPointImpl::Create(46, MakeConnector(), handler);
  }
  // The error Create throws; success when it made one.
  Common::Error CreateFails(AccessPoint::StatusHandler* handler = nullptr) {
    try {
      Create(handler);
    } catch (const Common::Error& error) {
      return error;
    }
    return Common::Error();
  }

  TestSupport::Watchdog watchdog{std::chrono::seconds(120)};
  velrun_test::ServiceHost host;
};

TEST(ClientAccessControlTest, ExclusionsAreTheExceptionToTheRule) {
  const Common::Guid listed_command = Common::TextToGuid(std::string("01234567-89AB-CDEF-0123-456789ABCDEF"));
  for (const bool allow : {true, false}) {
    Core::AccessControlList acl;
    acl.AllowMethodCalls = allow;
    acl.AllowCommands = allow;
    acl.MethodExclusions = {{"ViewManager", "CloseView"}};
    acl.CommandExclusions = {listed_command};
    ClientAccessControl role(acl);
    EXPECT_EQ(role.IsMethodCallAllowed("ViewManager", "CloseView"), !allow);
    EXPECT_EQ(role.IsMethodCallAllowed("ViewManager", "OpenStaticView"), allow);
    EXPECT_EQ(role.IsMethodCallAllowed("CloseView", "ViewManager"), allow);
    EXPECT_EQ(role.IsCommandAllowed(listed_command), !allow);
    EXPECT_EQ(role.IsCommandAllowed(Common::Guid()), allow);
  }
}

TEST_F(AccessPointTest, StartReadsTheInterfacesTheUserAndTheAccessControlList) {
  host.Settings("user alice S-1-5-21-7 null\nacl 0 1\nacl-method Probe Echo\n");
  Owner owner;
  std::shared_ptr<AccessPoint> access_point = Create(&owner);
  std::shared_ptr<AccessPoint> second = Create();
  EXPECT_GT(second->GetId(), access_point->GetId());
  EXPECT_EQ(access_point->GetComponentId(), 46u);

  Common::Error error;
  std::vector<InterfaceInfo> interfaces{{1, 1, 1, 1}};
  access_point->GetInterfaces(error, interfaces);
  ASSERT_EQ(interfaces.size(), 6u);
  EXPECT_TRUE(SameInfo(interfaces[0], {198, 3, 1, 0}));
  EXPECT_TRUE(SameInfo(interfaces[4], {9001, 3, 1, 1}));
  EXPECT_TRUE(SameInfo(interfaces[5], {221, 1, 1, 0}));
  uint32_t version = 0, min_version = 0;
  access_point->GetInterfaceVersion(error, 271, version, min_version);
  EXPECT_FALSE(error);
  EXPECT_EQ(version, 2u);
  access_point->GetInterfaceVersion(error, 4242, version, min_version);
  EXPECT_EQ(error.GetCode(), 0xAD0001u);
  EXPECT_EQ(version, 2u);

  const Core::User& user = access_point->GetConnectedUser();
  EXPECT_EQ(Common::ToUtf8(user.Name), "alice");
  EXPECT_EQ(Common::ToUtf8(user.UID), "S-1-5-21-7");
  EXPECT_TRUE(user.HasAdminPrivileges.is_null);
  std::unique_ptr<ServerRole> role = access_point->CreateAccessControl();
  EXPECT_TRUE(role->IsMethodCallAllowed("Probe", "Echo"));
  EXPECT_FALSE(role->IsMethodCallAllowed("ViewManager", "CloseView"));
  EXPECT_TRUE(role->IsCommandAllowed(Common::Guid()));

  std::unique_ptr<JobManagement::Job> job;
  access_point->CreateJob(error, nullptr, job);
  EXPECT_EQ(error.GetCode(), 0xAD000Eu);
  EXPECT_EQ(job, nullptr);
  const std::vector<std::string> calls = host.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"call GetServiceSchema", "call GetConnectedUserInfo", "call GetAcl"}));

  // Destroying the proxy while connected tells the owner once, from the destroying thread.
  AccessPoint* handed_out = access_point.get();
  access_point.reset();
  EXPECT_EQ(owner.closed.load(), 1);
  EXPECT_EQ(owner.last, handed_out);
  EXPECT_EQ(owner.closed_by, std::this_thread::get_id());
  EXPECT_EQ(owner.errors.load(), 0);
}

TEST_F(AccessPointTest, ServicesThatListLittleOrRefuseTheAccessControlList) {
  struct Case {
    const char* settings;
    size_t interfaces;
  };
  // Without 198 in the schema it is taken at version 1, where GetAcl is refused.
  const Case cases[] = {{"schema none\n", 2}, {"fail GetAcl 0x5\n", 6}, {"schema 221:3:1:0\n", 3}};
  for (const Case& c : cases) {
    host.Settings(c.settings);
    std::shared_ptr<AccessPoint> access_point = Create();
    Common::Error error;
    std::vector<InterfaceInfo> interfaces;
    access_point->GetInterfaces(error, interfaces);
    EXPECT_EQ(interfaces.size(), c.interfaces) << c.settings;
    // The list stays as it was: everything denied.
    std::unique_ptr<ServerRole> role = access_point->CreateAccessControl();
    EXPECT_FALSE(role->IsMethodCallAllowed("ViewManager", "CloseView")) << c.settings;
    EXPECT_FALSE(role->IsCommandAllowed(Common::Guid())) << c.settings;
  }
}

TEST_F(AccessPointTest, ConnectivityVersionNegotiation) {
  struct Case {
    const char* next;
    uint8_t version;   // 0: refused
  };
  // A peer of version 1 announces no versions; every connection to it then speaks version 1.
  const Case cases[] = {{"", 2}, {"clientinfo 1 3\n", 2}, {"clientinfo 3 3\n", 0}, {"clientinfo none\n", 0},
                        {"peer-version 1\n", 1}};
  for (const Case& c : cases) {
    host.NextConnection(c.next);
    auto access_point = std::make_shared<AccessPointImpl>(46, MakeConnector(), nullptr);
    Common::Error error;
    try {
      access_point->Initialize();
    } catch (const Common::Error& thrown) {
      error = thrown;
    }
    if (c.version != 0) {
      EXPECT_FALSE(error) << c.next << Common::ToUtf8(Common::Error::ToText(error));
      EXPECT_EQ(access_point->GetConnectivityVersion(), c.version) << c.next;
    } else {
      EXPECT_EQ(error.GetCode(), 0xAD0003u) << c.next;
      EXPECT_EQ(Common::ToUtf8(error.GetText()), "Failed to establish connection.");
      EXPECT_EQ(error.GetCause().GetCode(), 0xAD0017u) << c.next;
    }
  }
}

TEST_F(AccessPointTest, AConnectorOfVersionOneNeedsNoHandshake) {
  // A family without a built-in list: nothing to ask, and the start still succeeds.
  auto unlisted = std::make_shared<AccessPointImpl>(42, MakeConnector(42, 1), nullptr);
  EXPECT_EQ(unlisted->GetConnectivityVersion(), 1);
  unlisted->Initialize();
  Common::Error error;
  std::vector<InterfaceInfo> interfaces{{1, 1, 1, 1}};
  unlisted->GetInterfaces(error, interfaces);
  EXPECT_TRUE(interfaces.empty());
  EXPECT_TRUE(unlisted->GetConnectedUser().UID.empty());
  EXPECT_TRUE(host.Calls().empty());
}

TEST_F(AccessPointTest, CredentialsStep) {
  struct Case {
    const char* what;
    bool provide;
    bool give;
    uint32_t code;  // 0: started
    int asked;
  };
  const Case cases[] = {
      {"no provider", false, false, 0xAF0006, 0},
      {"declined", true, false, 0x30436, 1},
      {"given: the second pass runs", true, true, 0, 1},
  };
  for (const Case& c : cases) {
    host.Settings("fail GetServiceSchema 0xAF0006\n");
    Owner owner;
    owner.provide = c.provide;
    owner.give = c.give;
    owner.on_ask = [this] { host.Settings(""); };
    const Common::Error error = CreateFails(&owner);
    EXPECT_EQ(error.GetCode(), c.code) << c.what;
    EXPECT_EQ(owner.asked, c.asked) << c.what;
    if (c.asked != 0) {
      EXPECT_EQ(Common::ToUtf8(owner.asked_for), "localhost") << c.what;
    }
    // A failed start destroys the proxy: the owner hears OnClosed once.
    if (c.code != 0) {
      EXPECT_EQ(owner.closed.load(), 1) << c.what;
    }
  }
}

TEST_F(AccessPointTest, LossOfTheServiceIsToldOnceAndLaterJobsFailAtOnce) {
  Owner owner;
  std::shared_ptr<AccessPoint> access_point = Create(&owner);
  Dml::ViewManagement::ViewManager_Proxy views(access_point);
  EXPECT_FALSE(views.CloseView(1));

  host.Host().Stop();
  ASSERT_TRUE(velrun_test::Eventually([&] { return owner.closed.load() + owner.errors.load() > 0; }));
  const Common::Error error = views.CloseView(1);
  EXPECT_EQ(error.GetCode(), 0xAD0012u);
  EXPECT_EQ(Common::ToUtf8(error.GetText()), "Connection has been lost.");
  EXPECT_EQ(error.GetNumberField("ServiceID"), 46u);
  access_point.reset();
  EXPECT_EQ(owner.closed.load() + owner.errors.load(), 1);
}

TEST_F(AccessPointTest, JobsFailAtOnceAfterTheConnectorIsInvalidated) {
  std::unique_ptr<Connector> connector = MakeConnector();
  Connector* kept = connector.get();
  std::shared_ptr<AccessPoint> access_point = AccessPointImpl::Create(46, std::move(connector), nullptr);
  kept->Invalidate();
  std::vector<InterfaceInfo> schema;
  EXPECT_EQ(ServiceManagement::ServiceManager_Proxy(access_point).GetServiceSchema(schema).GetCode(), 0xAD0012u);
}

}  // namespace
}  // namespace Binding
