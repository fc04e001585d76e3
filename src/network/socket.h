// Socket: the base of every object that owns a socket descriptor; the multiplexer waits on these.
// SocketAddress: a native IPv4 or IPv6 socket address record of at most 28 bytes.
#ifndef VELRUN_NETWORK_SOCKET_H_
#define VELRUN_NETWORK_SOCKET_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

namespace Network {

// Network event bits a socket asks the multiplexer for, and receives in OnNetworkEvents.
constexpr uint32_t kEventRead = 1;
constexpr uint32_t kEventWrite = 2;
constexpr uint32_t kEventAccept = 8;
constexpr uint32_t kEventConnect = 16;
constexpr uint32_t kEventClose = 32;

class Socket {
 public:
  Socket() = default;
  // Adopts `handle` (-1: none).
  explicit Socket(int handle) : handle_(handle) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // Closes the handle.
  virtual ~Socket();

  // Closes the handle; close's result, -1 when there was none.
  virtual int Close();
  // The multiplexer found `events` (kEvent* bits of GetEventMask) on the socket; runs on its thread.
  virtual void OnNetworkEvents(uint32_t events) { (void)events; }
  virtual uint32_t GetEventMask() { return kEventRead | kEventClose; }

  bool SetNonBlocking(bool on);
  int GetHandle() const { return handle_; }

  // A new socket of `family` and `type`, never inherited by child processes; -1 on failure (errno).
  static int CreateHandle(int family, int type);

 protected:
  int handle_ = -1;
};

struct SocketAddress {
  union {
    sockaddr any;
    sockaddr_in in4;
    sockaddr_in6 in6;
    uint8_t bytes[28];
  };
  // 0: no address.
  uint32_t length = 0;

  SocketAddress() : bytes{} {}

  // The record of a native address; empty for a family other than IPv4 and IPv6.
  static SocketAddress FromNative(const sockaddr* address, socklen_t length);
  // A numeric IPv4 or IPv6 address text and a port; empty when the text is neither.
  static SocketAddress FromText(const std::string& text, uint16_t port);

  bool IsEmpty() const { return length == 0; }
  int Family() const { return length == 0 ? AF_UNSPEC : any.sa_family; }
  const sockaddr* Native() const { return &any; }
  uint16_t GetPort() const;
  void SetPort(uint16_t port);

  // Orders by family, then (IPv4, IPv6) by the address bytes; the port is not compared and other
  // families compare equal. <0, 0 or >0.
  static int Compare(const SocketAddress& a, const SocketAddress& b);
  // The same family, port and address (IPv6: flow and scope ignored); two empty addresses are equal.
  bool Equals(const SocketAddress& other) const;
  // 127.0.0.1, ::1 or ::ffff:127.0.0.1.
  bool IsLoopback() const;
  // An IPv4-mapped IPv6 address becomes its IPv4 address with the same port; IPv4 stays; false for others.
  bool ToIPv4(SocketAddress& out) const;
  static SocketAddress AnyIPv4(uint16_t port);
  static SocketAddress AnyIPv6(uint16_t port);
  // The IPv4 address in network byte order, or all bits set for another family.
  uint32_t IPv4Value() const;
  // The numeric host text, or with `names` the name the resolver finds; empty when neither works.
  std::string ToText(bool names = false) const;
  // The connected peer of `handle`, and the bound local address; empty on failure.
  static SocketAddress Peer(int handle);
  static SocketAddress Local(int handle);
  // Every address getaddrinfo finds for `host` (numeric or a name) in its order, with the optional
  // family (AF_UNSPEC: any), socket type, protocol and decimal port text; empty when none.
  static std::vector<SocketAddress> Resolve(const std::string& host, int family = AF_UNSPEC, int socket_type = 0,
                                            int protocol = 0, const char* port = nullptr);
  // The first address Resolve finds, or an empty one.
  static SocketAddress ResolveFirst(const std::string& host, int family = AF_UNSPEC);
};

struct SocketAddressLess {
  bool operator()(const SocketAddress& a, const SocketAddress& b) const { return SocketAddress::Compare(a, b) < 0; }
};

// This computer's fully qualified host name, else its plain host name; empty when neither is known.
Common::WString GetComputerName();
// The length of an IPv4 net mask given in network byte order: its count of one bits when they form
// one run from the top, else 255.
uint8_t GetPrefixLength(uint32_t mask);
// A copy of the address with its port set to 0 (an IPv4 or IPv6 address only).
SocketAddress WithoutPort(const SocketAddress& address);

}  // namespace Network

#endif  // VELRUN_NETWORK_SOCKET_H_
