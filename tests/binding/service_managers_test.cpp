// The ServiceManager and ServiceCallsManager proxies against the test host's services: the schema,
// the service id, the connected user (from the pipe peer, or as configured on TCP; never from what
// the client announced) and the access control list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "binding/service_calls_manager.h"
#include "binding/service_manager.h"
#include "common/text.h"
#include "common/watchdog.h"
#include "support/direct_access_point.h"
#include "support/service_host.h"

namespace {

using ServiceManagement::InterfaceInfo;

std::vector<InterfaceInfo> Listed(uint32_t manager_version = 3) {
  return {{198, 3, 1, 0}, {221, manager_version, 1, 0}};
}

class ServiceManagersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.Host().Started()) << host.Host().Output(); }

  // An access point whose jobs run on `conversation`.
  std::shared_ptr<Binding::AccessPoint> On(Communication::Conversation& conversation,
                                           std::vector<InterfaceInfo> listed = Listed()) {
    return std::make_shared<velrun_test::DirectAccessPoint>(std::move(listed), velrun_test::RunOn(conversation));
  }

  TestSupport::Watchdog watchdog{std::chrono::seconds(120)};
  velrun_test::ServiceHost host;
};

TEST_F(ServiceManagersTest, SchemaAndServiceId) {
  std::unique_ptr<Communication::Conversation> conversation = host.OverTcp();
  ASSERT_NE(conversation, nullptr);
  ServiceManagement::ServiceManager_Proxy manager(On(*conversation));

  std::vector<InterfaceInfo> schema;
  ASSERT_FALSE(manager.GetServiceSchema(schema));
  ASSERT_EQ(schema.size(), 5u);
  EXPECT_EQ(schema[2].ID, 271u);
  EXPECT_EQ(schema[2].Version, 2u);
  EXPECT_EQ(schema[4].ID, 9001u);
  EXPECT_EQ(schema[4].Features, 1u);

  host.Settings("schema none\nservice-id 77\n");
  ASSERT_FALSE(manager.GetServiceSchema(schema));
  EXPECT_TRUE(schema.empty());
  uint32_t id = 5;
  ASSERT_FALSE(manager.GetServiceID(id));
  EXPECT_EQ(id, 77u);
  // The output travels with its value too.
  EXPECT_EQ(host.Calls().back(), "call GetServiceID serviceID=5");

  host.Settings("fail GetServiceID 0x123456\n");
  id = 5;
  EXPECT_EQ(manager.GetServiceID(id).GetCode(), 0x123456u);
  EXPECT_EQ(id, 5u);
}

TEST_F(ServiceManagersTest, MethodsNewerThanTheServiceAreRefusedBeforeSending) {
  std::unique_ptr<Communication::Conversation> conversation = host.OverTcp();
  ASSERT_NE(conversation, nullptr);
  std::shared_ptr<Binding::AccessPoint> old = On(*conversation, {{198, 2, 1, 0}, {221, 2, 1, 0}});
  ServiceManagement::ServiceManager_Proxy manager(old);
  Core::ServiceCallsManager_Proxy calls(old);

  uint32_t id = 0;
  EXPECT_EQ(manager.GetServiceID(id).GetCode(), 0xAD0017u);
  Core::AccessControlList acl;
  EXPECT_EQ(calls.GetAcl(acl).GetCode(), 0xAD0017u);
  std::vector<InterfaceInfo> schema;
  EXPECT_FALSE(manager.GetServiceSchema(schema));
  Core::User user;
  EXPECT_FALSE(calls.GetConnectedUserInfo(user));
  EXPECT_EQ(host.Calls(), (std::vector<std::string>{"call GetServiceSchema", "call GetConnectedUserInfo"}));
}

TEST_F(ServiceManagersTest, TheUserOfATcpLinkIsConfiguredWhateverTheClientAnnounced) {
  Connectivity::ConnectionInfo administrator;
  administrator.IsAdministrator = 1;
  std::unique_ptr<Communication::Conversation> conversation = host.OverTcp(administrator);
  ASSERT_NE(conversation, nullptr);
  Core::ServiceCallsManager_Proxy calls(On(*conversation));

  struct Case {
    const char* settings;
    const char* name;
    const char* sid;
    bool is_null;
    bool admin;
  };
  const Case cases[] = {
      {"", "velrun-test", nullptr, true, false},
      {"user alice S-1-5-21-7 null\n", "alice", "S-1-5-21-7", true, false},
      {"user bob S-1-5-21-8 1\n", "bob", "S-1-5-21-8", false, true},
      {"user carol S-1-5-21-9 0\n", "carol", "S-1-5-21-9", false, false},
  };
  for (const Case& c : cases) {
    host.Settings(c.settings);
    Core::User user;
    user.HasAdminPrivileges = {false, true};
    ASSERT_FALSE(calls.GetConnectedUserInfo(user)) << c.settings;
    EXPECT_EQ(Common::ToUtf8(user.Name), c.name);
    const std::string sid = c.sid != nullptr ? c.sid : "S-1-22-1-" + std::to_string(::getuid());
    EXPECT_EQ(Common::ToUtf8(user.UID), sid);
    EXPECT_EQ(user.HasAdminPrivileges.is_null, c.is_null) << c.settings;
    EXPECT_EQ(user.HasAdminPrivileges.value, c.admin) << c.settings;
  }
}

TEST_F(ServiceManagersTest, TheUserOfAPipeLinkIsItsPeer) {
  host.Settings("user alice S-1-5-21-7 1\n");
  Connectivity::ConnectionInfo administrator;
  administrator.IsAdministrator = ::getuid() == 0 ? 0 : 1;
  std::unique_ptr<Communication::Conversation> conversation = host.OverPipe(administrator);
  ASSERT_NE(conversation, nullptr);
  Core::ServiceCallsManager_Proxy calls(On(*conversation));
  Core::User user;
  ASSERT_FALSE(calls.GetConnectedUserInfo(user));
  EXPECT_EQ(Common::ToUtf8(user.UID), "S-1-22-1-" + std::to_string(::getuid()));
  EXPECT_FALSE(user.Name.empty());
  EXPECT_FALSE(user.HasAdminPrivileges.is_null);
  EXPECT_EQ(user.HasAdminPrivileges.value, ::getuid() == 0);
}

TEST_F(ServiceManagersTest, AccessControlList) {
  std::unique_ptr<Communication::Conversation> conversation = host.OverTcp();
  ASSERT_NE(conversation, nullptr);
  Core::ServiceCallsManager_Proxy calls(On(*conversation));
  const std::string command = "01234567-89AB-CDEF-0123-456789ABCDEF";
  host.Settings("acl 0 1\nacl-method ViewManager CloseView\nacl-method Probe Echo\nacl-command " + command + "\n");
  Core::AccessControlList acl;
  ASSERT_FALSE(calls.GetAcl(acl));
  EXPECT_FALSE(acl.AllowMethodCalls);
  EXPECT_TRUE(acl.AllowCommands);
  EXPECT_EQ(acl.MethodExclusions, (std::set<std::pair<std::string, std::string>>{{"Probe", "Echo"},
                                                                                {"ViewManager", "CloseView"}}));
  ASSERT_EQ(acl.CommandExclusions.size(), 1u);
  EXPECT_EQ(Common::Guid::ToString(*acl.CommandExclusions.begin()), command);

  host.Settings("fail GetAcl 0xAF0006\n");
  EXPECT_EQ(calls.GetAcl(acl).GetCode(), 0xAF0006u);
  EXPECT_EQ(acl.MethodExclusions.size(), 2u);
}

}  // namespace
