// Benchmark helpers: connected descriptor pairs (TCP on 127.0.0.1 with Nagle off, Unix), whole
// reads and writes, and a plain echo thread: the floors the network benchmarks compare against.
#ifndef VELRUN_BENCH_NETWORK_PLAIN_SOCKETS_H_
#define VELRUN_BENCH_NETWORK_PLAIN_SOCKETS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

namespace velrun_bench {

inline std::pair<int, int> TcpPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  const int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return {client, server};
}

inline std::pair<int, int> UnixPair() {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  return {fds[0], fds[1]};
}

inline bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes `size` bytes and reads as many back, both at once, so that a message larger than the
// socket buffers cannot stall against an echoing peer.
inline bool RoundTrip(int fd, const char* out, char* in, size_t size) {
  size_t written = 0, read = 0;
  while (read < size) {
    pollfd wait{fd, static_cast<short>(POLLIN | (written < size ? POLLOUT : 0)), 0};
    if (::poll(&wait, 1, -1) <= 0) return false;
    if ((wait.revents & POLLOUT) != 0) {
      const ssize_t n = ::send(fd, out + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) written += static_cast<size_t>(n);
    }
    if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(fd, in + read, size - read, MSG_DONTWAIT);
      if (n == 0) return false;
      if (n > 0) read += static_cast<size_t>(n);
    }
  }
  return true;
}

// Echoes what arrives on `fd` until the stream ends, then closes it.
inline std::thread PlainEcho(int fd) {
  return std::thread([fd] {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n <= 0 || !WriteAll(fd, buffer.data(), static_cast<size_t>(n))) break;
    }
    ::close(fd);
  });
}

}  // namespace velrun_bench

#endif  // VELRUN_BENCH_NETWORK_PLAIN_SOCKETS_H_
