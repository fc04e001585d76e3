#include "binding/local_endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "network/interfaces.h"
#include "network/socket.h"

namespace {

TEST(LocalEndpoints, PipeNamesAndServiceTexts) {
  const struct {
    uint32_t code;
    const char* pipe;  // null: none
    const char* failure;
    const char* lost;
    const char* name;
  } cases[] = {
      {33, "local_dyr_pipe",
       "Failed to establish the local connection with Velmora QOF Service. Make sure that the service is installed "
       "and its status is Started.",
       "Connection to the specified Velmora QOF Service has been lost.", "Velmora QOF Service"},
      {35, "local_zoq_pipe",
       "Failed to establish the local connection with Velmora ZOQ Service. Make sure that the service is installed "
       "and its status is Started.",
       "Connection to the specified Velmora ZOQ Service has been lost.", "Velmora ZOQ Service"},
      {39, "local_console_test_automation_pipe", nullptr, "Connection has been lost.", "Velmora Service 39"},
      {43, nullptr, nullptr, "Connection has been lost.", "Velmora Service 43"},
      {44, nullptr, nullptr, "Connection has been lost.", "Velmora Service 44"},
      {46, "local_dml_host_pipe", nullptr, "Connection has been lost.", "Velmora Service 46"},
      {49, "local_lodger_service_pipe", nullptr, "Connection has been lost.", "Velmora Service 49"},
  };
  // The other families' local opens name the service too (never the agent's text).
  auto generic = [](const char* name) {
    return std::string("Failed to establish the local connection with ") + name +
           ". Make sure that the service is installed and its status is Started.";
  };
  for (const auto& c : cases) {
    const std::optional<std::string> pipe = Binding::GetLocalPipeName(c.code);
    EXPECT_EQ(pipe.has_value(), c.pipe != nullptr) << c.code;
    if (pipe && c.pipe != nullptr) {
      EXPECT_EQ(*pipe, c.pipe);
    }
    EXPECT_EQ(Common::ToUtf8(Binding::GetLocalConnectionErrorText(c.code)), c.failure != nullptr ? c.failure : generic(c.name))
        << c.code;
    EXPECT_EQ(Common::ToUtf8(Binding::GetConnectionLostText(c.code)), c.lost) << c.code;
    EXPECT_EQ(Common::ToUtf8(Binding::GetServiceDisplayName(c.code)), c.name) << c.code;
  }
  EXPECT_TRUE(Binding::IsElevationCapableOs());
  EXPECT_FALSE(Binding::IsQofServiceProcess());  // the test program has no service type
}

TEST(LocalEndpoints, SplitScheme) {
  const struct {
    const char* text;
    const char* scheme;
    const char* rest;
  } cases[] = {
      {"HTTPS://Host/Path", "https", "Host/Path"},
      {"host:8080/path", "", "host:8080/path"},
      {"a://b://c", "a", "b://c"},
      {"://x", "", "x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const std::pair<std::string, std::string> split = Binding::SplitScheme(c.text);
    EXPECT_EQ(split.first, c.scheme) << c.text;
    EXPECT_EQ(split.second, c.rest) << c.text;
  }
}

TEST(LocalEndpoints, LocalAddresses) {
  // Interfaces without addresses give the loopback texts alone; addresses keep their order.
  EXPECT_EQ(Binding::Detail::LocalAddressesOf({InterfaceRecord{}}), (std::vector<std::string>{"127.0.0.1", "::1"}));
  InterfaceRecord record;
  record.addresses.push_back({Network::SocketAddress::FromText("192.0.2.7", 0), 24});
  record.addresses.push_back({Network::SocketAddress(), 255});  // no text: skipped
  record.addresses.push_back({Network::SocketAddress::FromText("2001:db8::7", 0), 64});
  EXPECT_EQ(Binding::Detail::LocalAddressesOf({record}),
            (std::vector<std::string>{"192.0.2.7", "2001:db8::7", "127.0.0.1", "::1"}));

  const std::vector<std::string>& local = Binding::GetLocalAddresses();
  ASSERT_GE(local.size(), 2u);
  EXPECT_EQ(local[local.size() - 2], "127.0.0.1");
  EXPECT_EQ(local.back(), "::1");
  EXPECT_EQ(&Binding::GetLocalAddresses(), &local);  // built once

  EXPECT_TRUE(Binding::IsLocalHost("127.0.1.1"));
  EXPECT_TRUE(Binding::IsLocalHost("::1"));
  EXPECT_TRUE(Binding::IsLocalHost("localhost"));
  EXPECT_FALSE(Binding::IsLocalHost("192.0.2.1"));
  try {
    Binding::IsLocalHost("");
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), Binding::kErrorInvalidAddress);
    EXPECT_EQ(Common::ToUtf8(error.GetText()), "An invalid address has been specified.");
  }
  EXPECT_EQ(Binding::ReplaceLoopbackPeer("127.0.0.1"), local.front());
  EXPECT_EQ(Binding::ReplaceLoopbackPeer("::1"), local.front());
  EXPECT_EQ(Binding::ReplaceLoopbackPeer("192.0.2.1"), "192.0.2.1");
}

}  // namespace
