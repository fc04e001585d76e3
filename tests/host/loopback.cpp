#include "loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace velrun_test_host {

int BindLoopback(int type, uint16_t port, int* fd) {
  *fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (*fd == -1) return -errno;
  const bool stream = type == SOCK_STREAM;
  if (stream) {
    const int one = 1;
    ::setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof(address);
  if (::bind(*fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      (stream && ::listen(*fd, 64) != 0) ||
      ::getsockname(*fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return -errno;
  return ntohs(address.sin_port);
}

bool WaitReadable(int fd, int stop) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    return fds[1].revents == 0;
  }
}

}  // namespace velrun_test_host
