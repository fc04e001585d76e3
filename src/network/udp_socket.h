// Datagram sockets for the computer discovery: open and bind, send, IPv4 and IPv6 multicast
// options, and a socket that hands each received datagram to OnDatagram on the multiplexer's
// thread. Every operation answers false when the socket has no handle.
#ifndef VELRUN_NETWORK_UDP_SOCKET_H_
#define VELRUN_NETWORK_UDP_SOCKET_H_

#include <cstddef>
#include <cstdint>

#include "network/socket.h"

namespace Network {

class UDPSocketBase : public Socket {
 public:
  // Only without a handle and with an address: a non-blocking datagram socket of its family, bound
  // to it (with `reuse`, SO_REUSEADDR first). On failure the socket is closed.
  bool Open(const SocketAddress& address, bool reuse);
  // True when every byte went out.
  bool SendTo(const void* data, size_t length, const SocketAddress& address);

  bool SetMembership(const SocketAddress& group, const SocketAddress& interface, bool join);
  bool SetMulticastInterface(const SocketAddress& interface);
  bool SetMulticastTtl(uint32_t ttl);
  // `interface_index` 0: the system's choice.
  bool SetMembership6(const SocketAddress& group, uint32_t interface_index, bool join);
  bool SetMulticastInterface6(uint32_t interface_index);
  bool SetMulticastHops(uint32_t hops);
};

class UDPSocket : public UDPSocketBase {
 public:
  // Reads one datagram of at most 2048 bytes and hands a non-empty one to OnDatagram.
  void OnNetworkEvents(uint32_t events) override;
  virtual void OnDatagram(const uint8_t* data, size_t length, const SocketAddress& sender) = 0;
};

}  // namespace Network

#endif  // VELRUN_NETWORK_UDP_SOCKET_H_
