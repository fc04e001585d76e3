#include <gtest/gtest.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "network/interfaces.h"
#include "network/socket.h"

namespace {

using Network::SocketAddress;

SocketAddress At(const char* text, uint16_t port = 0) { return SocketAddress::FromText(text, port); }

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(SocketAddressTest, CompareOrdersFamilyThenAddressIgnoringPort) {
  struct Case {
    SocketAddress a, b;
    int want;
  };
  const Case cases[] = {
      {At("10.0.0.1", 1), At("10.0.0.1", 2), 0},
      {At("10.0.0.1"), At("10.0.0.2"), -1},
      {At("10.0.0.2"), At("9.255.255.255"), 1},
      {At("255.0.0.0"), At("1.0.0.0"), 1},  // unsigned, host order
      {At("10.0.0.1"), At("::1"), -1},      // AF_INET before AF_INET6
      {At("::1"), At("::2"), -1},
      {At("fe80::1", 5), At("fe80::1", 6), 0},
      {SocketAddress(), At("10.0.0.1"), -1},
      {SocketAddress(), SocketAddress(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(SocketAddress::Compare(c.a, c.b)), c.want) << c.a.ToText() << " " << c.b.ToText();
    EXPECT_EQ(Sign(SocketAddress::Compare(c.b, c.a)), -c.want);
  }
}

TEST(SocketAddressTest, EqualsComparesPortAndAddressNotFlowOrScope) {
  EXPECT_TRUE(SocketAddress().Equals(SocketAddress()));
  EXPECT_FALSE(SocketAddress().Equals(At("0.0.0.0")));
  EXPECT_TRUE(At("10.0.0.1", 7).Equals(At("10.0.0.1", 7)));
  EXPECT_FALSE(At("10.0.0.1", 7).Equals(At("10.0.0.1", 8)));
  EXPECT_FALSE(At("10.0.0.1", 7).Equals(At("::ffff:10.0.0.1", 7)));
  SocketAddress scoped = At("fe80::1", 9);
  scoped.in6.sin6_scope_id = 3;
  scoped.in6.sin6_flowinfo = 44;
  EXPECT_TRUE(scoped.Equals(At("fe80::1", 9)));
}

TEST(SocketAddressTest, LoopbackAndMappedAddresses) {
  EXPECT_TRUE(At("127.0.0.1").IsLoopback());
  EXPECT_TRUE(At("::1").IsLoopback());
  EXPECT_TRUE(At("::ffff:127.0.0.1").IsLoopback());
  EXPECT_FALSE(At("127.0.0.2").IsLoopback());
  EXPECT_FALSE(SocketAddress().IsLoopback());

  SocketAddress v4;
  ASSERT_TRUE(At("::ffff:192.168.1.2", 80).ToIPv4(v4));
  EXPECT_EQ(v4.ToText(), "192.168.1.2");
  EXPECT_EQ(v4.GetPort(), 80);
  EXPECT_EQ(v4.length, 16u);
  EXPECT_TRUE(At("1.2.3.4").ToIPv4(v4));
  EXPECT_FALSE(At("::2").ToIPv4(v4));
  EXPECT_EQ(At("1.2.3.4").IPv4Value(), htonl(0x01020304));
  EXPECT_EQ(At("::1").IPv4Value(), 0xFFFFFFFFu);

  EXPECT_EQ(SocketAddress::AnyIPv4(5).ToText(), "0.0.0.0");
  EXPECT_EQ(SocketAddress::AnyIPv4(5).GetPort(), 5);
  EXPECT_EQ(SocketAddress::AnyIPv6(6).length, 28u);
  EXPECT_EQ(SocketAddress::AnyIPv6(6).ToText(), "::");
}

TEST(SocketAddressTest, ResolveNumericAndFamily) {
  const std::vector<SocketAddress> found = SocketAddress::Resolve("127.0.0.1", AF_INET, SOCK_STREAM, 0, "77");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].GetPort(), 77);
  EXPECT_TRUE(SocketAddress::ResolveFirst("127.0.0.1", AF_INET6).IsEmpty());
  EXPECT_EQ(SocketAddress::ResolveFirst("FF05::fAA5:741E", AF_INET6).ToText(), "ff05::faa5:741e");
  EXPECT_TRUE(SocketAddress::ResolveFirst("no-such-host.invalid").IsEmpty());
}

TEST(SocketAddressTest, PeerAndLocalOfAConnectedPair) {
  const int listener = Network::Socket::CreateHandle(AF_INET, SOCK_STREAM);
  ASSERT_NE(listener, -1);
  const SocketAddress any = At("127.0.0.1", 0);
  ASSERT_EQ(::bind(listener, any.Native(), any.length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const SocketAddress bound = SocketAddress::Local(listener);
  ASSERT_NE(bound.GetPort(), 0);
  const int client = Network::Socket::CreateHandle(AF_INET, SOCK_STREAM);
  ASSERT_EQ(::connect(client, bound.Native(), bound.length), 0);
  EXPECT_TRUE(SocketAddress::Peer(client).Equals(bound));
  EXPECT_TRUE(SocketAddress::Peer(listener).IsEmpty());
  ::close(client);
  ::close(listener);
}

TEST(InterfacesTest, EnumerationSkipsLoopbackAndFindsOwnAddresses) {
  std::vector<InterfaceRecord> interfaces;
  ASSERT_TRUE(EnumerateInterfaces(interfaces, kInterfacesWithNames));
  for (const InterfaceRecord& record : interfaces) {
    EXPECT_FALSE(record.friendly_name.empty());
    EXPECT_NE(record.ipv4_index, 0u);
    for (const InterfaceAddress& entry : record.addresses) {
      EXPECT_FALSE(entry.address.IsLoopback());
      EXPECT_TRUE(IsLocalAddress(entry.address));
      SocketAddress other_port = entry.address;
      other_port.SetPort(4444);
      EXPECT_TRUE(IsLocalAddress(other_port));
      if (entry.address.Family() == AF_INET) {
        EXPECT_LE(entry.prefix_length, 32u);
      }
    }
  }
  std::vector<InterfaceRecord> unnamed;
  ASSERT_TRUE(EnumerateInterfaces(unnamed, 0));
  for (const InterfaceRecord& record : unnamed) EXPECT_TRUE(record.friendly_name.empty());
  EXPECT_TRUE(IsLocalAddress(At("127.0.0.1", 9)));
  EXPECT_TRUE(IsLocalAddress(At("::1")));
  EXPECT_FALSE(IsLocalAddress(At("192.0.2.77")));  // TEST-NET-1, never assigned here
}

}  // namespace
