// This machine's network interfaces as the discovery sees them: each interface that can carry
// multicast (loopback interfaces left out) with its unicast addresses.
#ifndef VELRUN_NETWORK_INTERFACES_H_
#define VELRUN_NETWORK_INTERFACES_H_

#include <cstdint>
#include <vector>

#include "common/types.h"
#include "network/socket.h"

struct InterfaceAddress {
  Network::SocketAddress address;
  // On-link prefix length; 255 when unknown.
  uint32_t prefix_length = 255;
};

struct InterfaceRecord {
  std::vector<InterfaceAddress> addresses;
  uint8_t physical_address[8] = {};
  uint32_t physical_length = 0;
  Common::WString friendly_name;
  uint32_t ipv4_index = 0;
  uint32_t ipv6_index = 0;
  uint32_t ipv4_metric = 0;
  uint32_t ipv6_metric = 0;
};

// Flags of EnumerateInterfaces.
constexpr uint32_t kInterfacesWithNames = 1;  // fill the friendly names

// Replaces `out` by the interfaces in the system's order. An interface that is down is listed
// without addresses. False (and `out` empty) when the system's list cannot be read.
bool EnumerateInterfaces(std::vector<InterfaceRecord>& out, uint32_t flags);

// Whether `address` (its port ignored) is a loopback address or one of this machine's interface
// addresses.
bool IsLocalAddress(const Network::SocketAddress& address);

#endif  // VELRUN_NETWORK_INTERFACES_H_
