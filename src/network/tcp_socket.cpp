#include "network/tcp_socket.h"

#include <errno.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/io_wait.h"
#include "network/opening.h"

namespace Network {

bool SetSocketNoDelay(int handle, bool on) {
  const int value = on ? 1 : 0;
  return handle != -1 && ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) == 0;
}

bool SetSocketKeepAlive(int handle) {
  const int value = 1;
  return handle != -1 && ::setsockopt(handle, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value)) == 0;
}

void DetachHandle(int* handle, std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor) {
  if (description != nullptr) description->clear();
  SocketDescriptorPtr detached(new SocketDescriptorDefault(*handle));
  *handle = -1;
  if (descriptor != nullptr) *descriptor = std::move(detached);
}

TCPSocket::TCPSocket(const SocketAddress& address, uint32_t timeout_ms) {
  if (address.IsEmpty()) return;
  handle_ = CreateHandle(address.Family(), SOCK_STREAM);
  if (handle_ == -1) return;
  bool connected;
  // An opening's connect waits no longer than its open wait, and ends at its cancel.
  OpeningLimits opening;
  if (CurrentOpeningLimits(&opening) && (opening.milliseconds >= 0 || opening.cancel_fd != -1)) {
    if (timeout_ms == 0 || (opening.milliseconds >= 0 && static_cast<uint32_t>(opening.milliseconds) < timeout_ms))
      timeout_ms = opening.milliseconds >= 0 ? static_cast<uint32_t>(opening.milliseconds) : 0x7FFFFFFF;
  }
  if (timeout_ms == 0) {
    int result;
    do {
      result = ::connect(handle_, address.Native(), address.length);
    } while (result != 0 && errno == EINTR);
    connected = result == 0 || errno == EISCONN;
  } else {
    connected = false;
    if (SetNonBlocking(true)) {
      if (::connect(handle_, address.Native(), address.length) == 0) {
        connected = true;
      } else if (errno == EINPROGRESS || errno == EINTR) {
        int error = 0;
        socklen_t size = sizeof(error);
        connected = WaitForDescriptor(handle_, POLLOUT, -1, static_cast<int>(timeout_ms)) == WaitResult::kReady &&
                    ::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
      connected = connected && SetNonBlocking(false);
    }
  }
  if (!connected) Socket::Close();
}

TCPSocket::~TCPSocket() { TCPSocket::Close(); }

int TCPSocket::Close() {
  Shutdown();
  return Socket::Close();
}

bool TCPSocket::SetNoDelay(bool on) { return SetSocketNoDelay(handle_, on); }

bool TCPSocket::SetKeepAlive() { return SetSocketKeepAlive(handle_); }

bool TCPSocket::Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
                     uint32_t length3) {
  if (handle_ == -1) return false;
  IoPieces io;
  io.Add(data1, length1);
  io.Add(data2, length2);
  io.Add(data3, length3);
  while (!io.Empty()) {
    msghdr message{};
    message.msg_iov = io.pieces;
    message.msg_iovlen = io.count;
    const ssize_t sent = ::sendmsg(handle_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    io.Advance(static_cast<size_t>(sent));
  }
  return true;
}

uint64_t TCPSocket::SendNow(const void* data1, uint32_t length1, const void* data2, uint32_t length2) {
  IoPieces io;
  io.Add(data1, length1);
  io.Add(data2, length2);
  return SendWithoutWaiting(handle_, io);
}

uint32_t TCPSocket::Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) {
  if (handle_ == -1) return 0;
  IoPieces io;
  io.Add(data1, capacity1);
  io.Add(data2, capacity2);
  uint32_t total = 0;
  OpeningLimits opening;
  const bool bounded = CurrentOpeningLimits(&opening);
  while (!io.Empty()) {
    // In an opening, a read waits at most the open wait.
    if (bounded && WaitForDescriptor(handle_, POLLIN, -1, -1) != WaitResult::kReady) break;
    const ssize_t got = ::readv(handle_, io.pieces, io.count);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (got < 0 && errno == ECONNRESET)) NoteOpeningLost();
    if (got <= 0) break;
    total += static_cast<uint32_t>(got);
    if (once) break;
    io.Advance(static_cast<size_t>(got));
  }
  return total;
}

void TCPSocket::Shutdown() {
  if (handle_ != -1) ::shutdown(handle_, SHUT_WR);
}

void TCPSocket::Detach(std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor) {
  DetachHandle(&handle_, description, descriptor);
}

}  // namespace Network
