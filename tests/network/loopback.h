// Test helpers: a listening TCP socket on 127.0.0.1 and connected pairs of descriptors.
#ifndef VELRUN_TESTS_NETWORK_LOOPBACK_H_
#define VELRUN_TESTS_NETWORK_LOOPBACK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "network/socket.h"

namespace velrun_test {

// Listens on 127.0.0.1 at a free port.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 128);
    socklen_t size = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    address_ = Network::SocketAddress::FromNative(reinterpret_cast<sockaddr*>(&address), size);
  }
  ~LoopbackListener() { ::close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  const Network::SocketAddress& Address() const { return address_; }
  int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  int Handle() const { return fd_; }

 private:
  int fd_;
  Network::SocketAddress address_;
};

// Two connected TCP descriptors over 127.0.0.1: {connecting end, accepted end}.
inline std::pair<int, int> TcpPair() {
  LoopbackListener listener;
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(client, listener.Address().Native(), listener.Address().length);
  return {client, listener.Accept()};
}

}  // namespace velrun_test

#endif  // VELRUN_TESTS_NETWORK_LOOPBACK_H_
