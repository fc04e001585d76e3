#include "network/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace Network {

bool UDPSocketBase::Open(const SocketAddress& address, bool reuse) {
  if (handle_ != -1 || address.IsEmpty()) return false;
  handle_ = CreateHandle(address.Family(), SOCK_DGRAM);
  const int one = 1;
  // An IPv6 socket takes IPv6 only: else it would take the IPv4 port too, and the IPv4 socket of
  // the same port could not be bound.
  const bool opened = handle_ != -1 &&
                      (address.Family() != AF_INET6 ||
                       ::setsockopt(handle_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) == 0) &&
                      (!reuse || ::setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0) &&
                      SetNonBlocking(true) && ::bind(handle_, address.Native(), address.length) == 0;
  if (!opened) Close();
  return opened;
}

bool UDPSocketBase::SendTo(const void* data, size_t length, const SocketAddress& address) {
  if (handle_ == -1) return false;
  const ssize_t sent = ::sendto(handle_, data, length, 0, address.Native(), address.length);
  return sent >= 0 && static_cast<size_t>(sent) == length;
}

bool UDPSocketBase::SetMembership(const SocketAddress& group, const SocketAddress& interface, bool join) {
  if (handle_ == -1 || group.Family() != AF_INET) return false;
  ip_mreq request{};
  request.imr_multiaddr = group.in4.sin_addr;
  if (interface.Family() == AF_INET) request.imr_interface = interface.in4.sin_addr;
  return ::setsockopt(handle_, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request, sizeof(request)) == 0;
}

bool UDPSocketBase::SetMulticastInterface(const SocketAddress& interface) {
  if (handle_ == -1) return false;
  in_addr address{};
  if (interface.Family() == AF_INET) address = interface.in4.sin_addr;
  return ::setsockopt(handle_, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof(address)) == 0;
}

bool UDPSocketBase::SetMulticastTtl(uint32_t ttl) {
  const int value = static_cast<int>(ttl);
  return handle_ != -1 && ::setsockopt(handle_, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof(value)) == 0;
}

bool UDPSocketBase::SetMembership6(const SocketAddress& group, uint32_t interface_index, bool join) {
  if (handle_ == -1 || group.Family() != AF_INET6) return false;
  ipv6_mreq request{};
  request.ipv6mr_multiaddr = group.in6.sin6_addr;
  request.ipv6mr_interface = interface_index;
  return ::setsockopt(handle_, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request, sizeof(request)) ==
         0;
}

bool UDPSocketBase::SetMulticastInterface6(uint32_t interface_index) {
  const unsigned int value = interface_index;
  return handle_ != -1 && ::setsockopt(handle_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &value, sizeof(value)) == 0;
}

bool UDPSocketBase::SetMulticastHops(uint32_t hops) {
  const int value = static_cast<int>(hops);
  return handle_ != -1 && ::setsockopt(handle_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &value, sizeof(value)) == 0;
}

void UDPSocket::OnNetworkEvents(uint32_t) {
  if (handle_ == -1) return;
  uint8_t data[2048];
  sockaddr_storage from{};
  socklen_t from_length = sizeof(from);
  const ssize_t got = ::recvfrom(handle_, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
  if (got > 0)
    OnDatagram(data, static_cast<size_t>(got), SocketAddress::FromNative(reinterpret_cast<sockaddr*>(&from), from_length));
}

}  // namespace Network
