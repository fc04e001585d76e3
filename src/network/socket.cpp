#include "network/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

namespace Network {

Socket::~Socket() {
  if (handle_ != -1) ::close(handle_);
}

int Socket::Close() {
  if (handle_ == -1) return -1;
  const int result = ::close(handle_);
  handle_ = -1;
  return result;
}

bool Socket::SetNonBlocking(bool on) {
  if (handle_ == -1) return false;
  const int flags = ::fcntl(handle_, F_GETFL);
  if (flags == -1) return false;
  return ::fcntl(handle_, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

int Socket::CreateHandle(int family, int type) { return ::socket(family, type | SOCK_CLOEXEC, 0); }

SocketAddress SocketAddress::FromNative(const sockaddr* address, socklen_t length) {
  SocketAddress result;
  if (address == nullptr) return result;
  if ((address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) ||
      (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6))) {
    const socklen_t size = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::memcpy(result.bytes, address, size);
    result.length = size;
  }
  return result;
}

SocketAddress SocketAddress::FromText(const std::string& text, uint16_t port) {
  SocketAddress result;
  if (::inet_pton(AF_INET, text.c_str(), &result.in4.sin_addr) == 1) {
    result.in4.sin_family = AF_INET;
    result.in4.sin_port = htons(port);
    result.length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, text.c_str(), &result.in6.sin6_addr) == 1) {
    result.in6.sin6_family = AF_INET6;
    result.in6.sin6_port = htons(port);
    result.length = sizeof(sockaddr_in6);
  } else {
    result = SocketAddress();
  }
  return result;
}

uint16_t SocketAddress::GetPort() const {
  switch (Family()) {
    case AF_INET:
      return ntohs(in4.sin_port);
    case AF_INET6:
      return ntohs(in6.sin6_port);
    default:
      return 0;
  }
}

void SocketAddress::SetPort(uint16_t port) {
  if (Family() == AF_INET) in4.sin_port = htons(port);
  if (Family() == AF_INET6) in6.sin6_port = htons(port);
}

int SocketAddress::Compare(const SocketAddress& a, const SocketAddress& b) {
  const uint16_t fa = a.length == 0 ? 0 : a.any.sa_family;
  const uint16_t fb = b.length == 0 ? 0 : b.any.sa_family;
  if (fa != fb) return fa < fb ? -1 : 1;
  if (fa == AF_INET && a.length >= sizeof(sockaddr_in) && b.length >= sizeof(sockaddr_in)) {
    const uint32_t x = ntohl(a.in4.sin_addr.s_addr);
    const uint32_t y = ntohl(b.in4.sin_addr.s_addr);
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  if (fa == AF_INET6 && a.length >= sizeof(sockaddr_in6) && b.length >= sizeof(sockaddr_in6))
    return std::memcmp(a.in6.sin6_addr.s6_addr, b.in6.sin6_addr.s6_addr, 16);
  return 0;
}

bool SocketAddress::Equals(const SocketAddress& other) const {
  if (length == 0 || other.length == 0) return length == other.length;
  if (any.sa_family != other.any.sa_family) return false;
  switch (any.sa_family) {
    case AF_INET:
      return in4.sin_port == other.in4.sin_port && in4.sin_addr.s_addr == other.in4.sin_addr.s_addr;
    case AF_INET6:
      return in6.sin6_port == other.in6.sin6_port &&
             std::memcmp(in6.sin6_addr.s6_addr, other.in6.sin6_addr.s6_addr, 16) == 0;
    default:
      return length == other.length && std::memcmp(bytes, other.bytes, length) == 0;
  }
}

bool SocketAddress::IsLoopback() const {
  if (length < 16) return false;
  if (any.sa_family == AF_INET) return ntohl(in4.sin_addr.s_addr) == INADDR_LOOPBACK;
  if (any.sa_family != AF_INET6 || length < sizeof(sockaddr_in6)) return false;
  if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) return true;
  SocketAddress v4;
  return ToIPv4(v4) && v4.IsLoopback();
}

bool SocketAddress::ToIPv4(SocketAddress& out) const {
  if (Family() == AF_INET) {
    out = *this;
    return true;
  }
  if (Family() != AF_INET6 || length < sizeof(sockaddr_in6) || !IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return false;
  SocketAddress result;
  result.in4.sin_family = AF_INET;
  result.in4.sin_port = in6.sin6_port;
  std::memcpy(&result.in4.sin_addr, in6.sin6_addr.s6_addr + 12, 4);
  result.length = sizeof(sockaddr_in);
  out = result;
  return true;
}

SocketAddress SocketAddress::AnyIPv4(uint16_t port) {
  SocketAddress result;
  result.in4.sin_family = AF_INET;
  result.in4.sin_port = htons(port);
  result.in4.sin_addr.s_addr = htonl(INADDR_ANY);
  result.length = sizeof(sockaddr_in);
  return result;
}

SocketAddress SocketAddress::AnyIPv6(uint16_t port) {
  SocketAddress result;
  result.in6.sin6_family = AF_INET6;
  result.in6.sin6_port = htons(port);
  result.in6.sin6_addr = in6addr_any;
  result.length = sizeof(sockaddr_in6);
  return result;
}

uint32_t SocketAddress::IPv4Value() const {
  if (Family() != AF_INET || length < 16) return 0xFFFFFFFFu;
  return in4.sin_addr.s_addr;
}

std::string SocketAddress::ToText(bool names) const {
  if (length == 0) return std::string();
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(&any, length, host, sizeof(host), nullptr, 0, names ? 0 : NI_NUMERICHOST) != 0)
    return std::string();
  return host;
}

SocketAddress SocketAddress::Peer(int handle) {
  sockaddr_storage storage{};
  socklen_t size = sizeof(storage);
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return SocketAddress();
  return FromNative(reinterpret_cast<sockaddr*>(&storage), size);
}

SocketAddress SocketAddress::Local(int handle) {
  sockaddr_storage storage{};
  socklen_t size = sizeof(storage);
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return SocketAddress();
  return FromNative(reinterpret_cast<sockaddr*>(&storage), size);
}

std::vector<SocketAddress> SocketAddress::Resolve(const std::string& host, int family, int socket_type, int protocol,
                                                  const char* port) {
  std::vector<SocketAddress> result;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = socket_type;
  hints.ai_protocol = protocol;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port, &hints, &found) != 0) return result;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
    const SocketAddress address = FromNative(at->ai_addr, at->ai_addrlen);
    if (!address.IsEmpty()) result.push_back(address);
  }
  ::freeaddrinfo(found);
  return result;
}

SocketAddress SocketAddress::ResolveFirst(const std::string& host, int family) {
  // Without a socket type getaddrinfo repeats each address once per type; the first is enough.
  const std::vector<SocketAddress> found = Resolve(host, family);
  return found.empty() ? SocketAddress() : found.front();
}

Common::WString GetComputerName() {
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) != 0) return Common::WString();
  std::string name = host;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
    if (found != nullptr && found->ai_canonname != nullptr && found->ai_canonname[0] != '\0')
      name = found->ai_canonname;
    ::freeaddrinfo(found);
  }
  return Common::WidenBytes(name);
}

uint8_t GetPrefixLength(uint32_t mask) {
  const uint32_t host = ntohl(mask);
  // One contiguous run from the top: the complement is a run of ones from the bottom.
  const uint32_t rest = ~host;
  if ((rest & (rest + 1)) != 0) return 255;
  return static_cast<uint8_t>(__builtin_popcount(host));
}

SocketAddress WithoutPort(const SocketAddress& address) {
  SocketAddress copy = address;
  copy.SetPort(0);
  return copy;
}

}  // namespace Network
