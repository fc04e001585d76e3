#include "network/interruptible_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/io_wait.h"
#include "network/live_stream_registry.h"
#include "network/network_error.h"
#include "network/opening.h"
#include "network/tcp_socket.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/interruptible_socket.cpp");

}  // namespace

InterruptibleSocketImpl::InterruptibleSocketImpl(int handle) : Socket(handle), interrupt_(CreateInterruptDescriptor()) {
  if (interrupt_ == -1) TraceErrno(VELRUN_TAG(1), errno);
  SetNonBlocking(true);
  SetSocketNoDelay(handle_, true);
  LiveStreamRegistry::Instance().Add(this);
}

InterruptibleSocketImpl::~InterruptibleSocketImpl() {
  if (interrupt_ != -1) ::close(interrupt_);
  LiveStreamRegistry::Instance().Remove(this);
}

bool InterruptibleSocketImpl::SetNoDelay(bool on) { return SetSocketNoDelay(handle_, on); }

bool InterruptibleSocketImpl::SetKeepAlive() { return SetSocketKeepAlive(handle_); }

bool InterruptibleSocketImpl::Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2,
                                   const void* data3, uint32_t length3) {
  IoPieces io;
  io.Add(data1, length1);
  io.Add(data2, length2);
  io.Add(data3, length3);
  if (io.Empty()) return true;
  if (handle_ == -1) return false;
  while (!io.Empty()) {
    msghdr message{};
    message.msg_iov = io.pieces;
    message.msg_iovlen = io.count;
    const ssize_t sent = ::sendmsg(handle_, &message, MSG_NOSIGNAL);
    if (sent >= 0) {
      io.Advance(static_cast<size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == EPIPE || errno == ECONNRESET) NoteOpeningLost();
      TraceErrno(VELRUN_TAG(2), errno);
      return false;
    }
    const WaitResult waited = WaitForDescriptor(handle_, POLLOUT, interrupt_, -1);
    if (waited == WaitResult::kInterrupted) return false;
    if (waited != WaitResult::kReady) {
      TraceErrno(VELRUN_TAG(3), errno);
      return false;
    }
  }
  return true;
}

uint64_t InterruptibleSocketImpl::SendNow(const void* data1, uint32_t length1, const void* data2, uint32_t length2) {
  IoPieces io;
  io.Add(data1, length1);
  io.Add(data2, length2);
  return SendWithoutWaiting(handle_, io);
}

uint32_t InterruptibleSocketImpl::Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) {
  if (handle_ == -1) return 0;
  IoPieces io;
  io.Add(data1, capacity1);
  io.Add(data2, capacity2);
  uint32_t total = 0;
  // After a read that emptied the socket, the next one most likely finds nothing: it waits first
  // instead of spending a read on EAGAIN. An interrupt still lets bytes that are there be read.
  bool wait_first = drained_;
  bool interrupted = false;
  while (!io.Empty()) {
    if (wait_first) {
      wait_first = false;
      const WaitResult waited = WaitForDescriptor(handle_, POLLIN, interrupt_, -1);
      if (waited == WaitResult::kInterrupted) {
        interrupted = true;
      } else if (waited != WaitResult::kReady) {
        TraceErrno(VELRUN_TAG(5), errno);
        return 0;
      }
    }
    const ssize_t got = ::readv(handle_, io.pieces, io.count);
    if (got == 0) {
      NoteOpeningLost();
      return 0;
    }
    if (got > 0) {
      drained_ = static_cast<uint64_t>(got) < io.total;
      total += static_cast<uint32_t>(got);
      if (once) break;
      io.Advance(static_cast<size_t>(got));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (errno == ECONNRESET) NoteOpeningLost();
      TraceErrno(VELRUN_TAG(4), errno);
      return 0;
    }
    if (interrupted) return 0;
    wait_first = true;
  }
  return total;
}

bool InterruptibleSocketImpl::Interrupt() {
  SignalInterruptDescriptor(interrupt_);
  return true;
}

void InterruptibleSocketImpl::Shutdown() {
  if (handle_ != -1) ::shutdown(handle_, SHUT_WR);
}

void InterruptibleSocketImpl::Detach(std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor) {
  if (handle_ != -1) {
    const int flags = ::fcntl(handle_, F_GETFL);
    if (flags != -1) ::fcntl(handle_, F_SETFL, flags & ~O_NONBLOCK);
  }
  DetachHandle(&handle_, description, descriptor);
}

}  // namespace Network
