#include "network/interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// The number of leading one bits of a mask that is one run of ones from the top, else 255.
uint32_t PrefixOf(const uint8_t* mask, size_t size) {
  uint32_t bits = 0;
  size_t i = 0;
  for (; i < size && mask[i] == 0xFF; ++i) bits += 8;
  if (i == size) return bits;
  const uint8_t partial = mask[i];
  const uint8_t rest = static_cast<uint8_t>(~partial);
  if ((rest & (rest + 1)) != 0) return 255;
  bits += static_cast<uint32_t>(__builtin_popcount(partial));
  for (++i; i < size; ++i) {
    if (mask[i] != 0) return 255;
  }
  return bits;
}

uint32_t PrefixLength(const sockaddr* netmask, int family) {
  if (netmask == nullptr || netmask->sa_family != family) return 255;
  if (family == AF_INET)
    return PrefixOf(reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr), 4);
  return PrefixOf(reinterpret_cast<const sockaddr_in6*>(netmask)->sin6_addr.s6_addr, 16);
}

}  // namespace

bool EnumerateInterfaces(std::vector<InterfaceRecord>& out, uint32_t flags) {
  out.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  std::map<std::string, size_t> by_name;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_name == nullptr || (at->ifa_flags & IFF_LOOPBACK) != 0 || (at->ifa_flags & IFF_MULTICAST) == 0)
      continue;
    auto found = by_name.find(at->ifa_name);
    if (found == by_name.end()) {
      InterfaceRecord record;
      const uint32_t index = ::if_nametoindex(at->ifa_name);
      record.ipv4_index = index;
      record.ipv6_index = index;
      if ((flags & kInterfacesWithNames) != 0) record.friendly_name = Common::WidenBytes(at->ifa_name);
      found = by_name.emplace(at->ifa_name, out.size()).first;
      out.push_back(std::move(record));
    }
    InterfaceRecord& record = out[found->second];
    if (at->ifa_addr == nullptr) continue;
    const int family = at->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(at->ifa_addr);
      const uint32_t length = link->sll_halen < sizeof(record.physical_address) ? link->sll_halen
                                                                                 : sizeof(record.physical_address);
      std::memcpy(record.physical_address, link->sll_addr, length);
      record.physical_length = length;
      continue;
    }
    if ((family != AF_INET && family != AF_INET6) || (at->ifa_flags & IFF_UP) == 0) continue;
    InterfaceAddress entry;
    entry.address = Network::SocketAddress::FromNative(
        at->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    if (entry.address.IsEmpty()) continue;
    entry.prefix_length = PrefixLength(at->ifa_netmask, family);
    record.addresses.push_back(entry);
  }
  ::freeifaddrs(list);
  return true;
}

bool IsLocalAddress(const Network::SocketAddress& address) {
  if (address.IsLoopback()) return true;
  std::vector<InterfaceRecord> interfaces;
  EnumerateInterfaces(interfaces, 0);
  const Network::SocketAddress wanted = Network::WithoutPort(address);
  for (const InterfaceRecord& record : interfaces) {
    for (const InterfaceAddress& entry : record.addresses) {
      if (Network::WithoutPort(entry.address).Equals(wanted)) return true;
    }
  }
  return false;
}
