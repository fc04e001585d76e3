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
