#include "network/pipe_impl.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "common/error.h"
#include "common/line_tag.h"
#include "common/system_messages.h"
#include "common/trace.h"
#include "network/io_wait.h"
#include "network/opening.h"
#include "network/part_wait.h"
#include "network/socket_descriptor.h"
#include "windows/last_error.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/pipe_impl.cpp");

// The value a side of the handle exchange writes when it has no handle to give.
constexpr uint32_t kNoHandle = 0xFFFFFFFF;

// Room for a few descriptors, so that extra ones a peer attaches arrive and can be closed.
constexpr size_t kMaxPassedFds = 8;

// Takes the descriptors that came with `message`: the first into `*keep` when `keep` is given and
// still -1, every other one is closed.
void TakeFds(struct msghdr* message, int* keep) {
  for (struct cmsghdr* c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (keep != nullptr && *keep == -1) {
        *keep = fd;
      } else {
        ::close(fd);
      }
    }
  }
}

}  // namespace

PipeSocketDescriptor::~PipeSocketDescriptor() {
  if (fd_ != -1) ::close(fd_);
}

PipeImpl::PipeImpl(int fd, uint8_t kind)
    : kind_(kind), fd_(fd), interrupt_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (interrupt_fd_ == -1) {
    const int err = errno;
    ::close(fd_);
    throw Common::Error::Create(VELRUN_TAG(1), kErrorPipe).AddWin32Cause(Common::Win32FromErrno(err));
  }
}

PipeImpl::~PipeImpl() {
  if (kind_ == kServerPipeEnd && fd_ != -1) ::shutdown(fd_, SHUT_RDWR);
  if (fd_ != -1) ::close(fd_);
  ::close(interrupt_fd_);
}

void PipeImpl::Fail(int err) {
  if (err == EPIPE || err == ECONNRESET) NoteOpeningLost();
  const uint32_t code = Common::Win32FromErrno(err);
  Windows::SetLastError(code);
  Common::TraceError(1, Common::Error::Create(VELRUN_TAG(2), kErrorPipe).AddWin32Cause(code));
}

void PipeImpl::SetOpenWait(int32_t milliseconds) {
  open_end_ns_.store(milliseconds < 0 ? -1
                                      : (std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds))
                                                .time_since_epoch() /
                                            std::chrono::nanoseconds(1));
}

PipeImpl::WaitResult PipeImpl::WaitFor(short events) {
  // A wait of an opening ends after the open wait, and at the opening's cancel.
  OpeningLimits opening;
  CurrentOpeningLimits(&opening);
  int milliseconds = opening.milliseconds;
  const int64_t own_end = open_end_ns_.load();
  int own = -1;
  if (own_end >= 0) {
    const int64_t left = own_end - std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
    own = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, INT_MAX));
  }
  const bool own_bound = own >= 0 && (milliseconds < 0 || own < milliseconds);
  if (own_bound) milliseconds = own;
  // A read of the rest of what a peer began ends after the part wait (an opening's reads have the
  // open wait instead).
  const int part = opening.milliseconds >= 0 ? -1 : CurrentPartWait();
  const bool part_bound = part >= 0 && (milliseconds < 0 || part < milliseconds);
  if (part_bound) milliseconds = part;
  struct pollfd fds[3] = {{fd_, events, 0}, {interrupt_fd_, POLLIN, 0}, {opening.cancel_fd, POLLIN, 0}};
  const WaitDeadline deadline(milliseconds);
  for (;;) {
    const int ready = ::poll(fds, 3, deadline.Left());
    if (ready == -1) {
      // A signal does not start the wait afresh.
      if (errno == EINTR) continue;
      Fail(errno);
      return WaitResult::kFailed;
    }
    if (ready == 0) {
      if (part_bound) {
        NotePartWaitExpired();
      } else if (own_bound) {
        OnOpenWaitExpired();
      } else {
        NoteOpeningTimeout();
      }
      Windows::SetLastError(Common::Win32::kTimeout);
      return WaitResult::kTimedOut;
    }
    if (fds[2].revents != 0) {
      NoteOpeningCancelled();
      Windows::SetLastError(Common::Win32::kCancelled);
      return WaitResult::kInterrupted;
    }
    if (fds[1].revents != 0) {
      uint64_t count;
      // Another waiter may have taken this interrupt: then wait on.
      if (::read(interrupt_fd_, &count, sizeof count) == sizeof count) return WaitResult::kInterrupted;
    }
    if (fds[0].revents != 0) return WaitResult::kReady;
  }
}

bool PipeImpl::Write(const void* data, uint32_t length) {
  if (closed_.load(std::memory_order_acquire) || fd_ == -1) {
    Windows::SetLastError(Common::Win32FromErrno(EPIPE));
    return false;
  }
  if (data == nullptr || length == 0) return length == 0;
  return WriteChunked(static_cast<const uint8_t*>(data), length);
}

bool PipeImpl::WritePieces(const IoPieces& pieces) {
  if (closed_.load(std::memory_order_acquire) || fd_ == -1) {
    Windows::SetLastError(Common::Win32FromErrno(EPIPE));
    return false;
  }
  IoPieces io = pieces;
  while (!io.Empty()) {
    struct msghdr message = {};
    message.msg_iov = io.pieces;
    message.msg_iovlen = static_cast<size_t>(io.count);
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      io.Advance(static_cast<size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == ENOBUFS) {
      // Out of kernel buffers: the rest piece by piece, long ones in halves.
      for (int i = 0; i < io.count; ++i) {
        if (!WriteChunked(static_cast<const uint8_t*>(io.pieces[i].iov_base), io.pieces[i].iov_len)) return false;
      }
      return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail(errno);
      return false;
    }
    if (WaitForRoom() != 0) return false;
  }
  return true;
}

uint64_t PipeImpl::WriteNow(const IoPieces& io) {
  if (closed_.load(std::memory_order_acquire)) return 0;
  return SendWithoutWaiting(fd_, io);
}

bool PipeImpl::WriteChunked(const uint8_t* data, size_t length) {
  const int err = WriteAll(data, length, -1);
  if (err == 0) return true;
  // Out of kernel buffers: a long write may still pass in two halves.
  if (err != ENOBUFS || length <= 1023) return false;
  const size_t half = length / 2;
  return WriteChunked(data, half) && WriteChunked(data + half, length - half);
}

int PipeImpl::WriteAll(const uint8_t* data, size_t length, int passed_fd) {
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  while (length > 0) {
    struct iovec piece = {const_cast<uint8_t*>(data), length};
    struct msghdr message = {};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    if (passed_fd != -1) {
      std::memset(control, 0, sizeof control);
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      struct cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &passed_fd, sizeof passed_fd);
    }
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      data += sent;
      length -= static_cast<size_t>(sent);
      passed_fd = -1;  // it went with the first byte sent
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      const int err = errno;
      Fail(err);
      return err;
    }
    if (const int err = WaitForRoom()) return err;
  }
  return 0;
}

int PipeImpl::WaitForRoom() {
  const WaitResult wait = WaitFor(POLLOUT);
  if (wait == WaitResult::kInterrupted) {
    Windows::SetLastError(Common::Win32FromErrno(ECANCELED));
    return ECANCELED;
  }
  if (wait == WaitResult::kTimedOut) return ETIMEDOUT;
  return wait == WaitResult::kFailed ? EIO : 0;
}

uint32_t PipeImpl::Read(void* buffer, uint32_t capacity) {
  if (buffer == nullptr || capacity == 0 || fd_ == -1 || closed_.load(std::memory_order_acquire)) return 0;
  // After a read that emptied the socket the next one most likely finds nothing: it waits first
  // instead of spending a read on EAGAIN (two system calls per wait, not three).
  bool wait_first = drained_;
  for (;;) {
    WaitResult waited = WaitResult::kReady;
    if (wait_first) {
      wait_first = false;
      waited = WaitFor(POLLIN);
      if (waited == WaitResult::kTimedOut || waited == WaitResult::kFailed) return 0;
    }
    const ssize_t got = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
    if (got == 0) NoteOpeningLost();
    if (got >= 0) {
      drained_ = static_cast<uint32_t>(got) < capacity;
      // Bytes that were there go first, as when the read came before the wait; the interrupt the
      // wait took is left for the next one.
      if (waited == WaitResult::kInterrupted) Interrupt();
      return static_cast<uint32_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail(errno);
      return 0;
    }
    if (waited == WaitResult::kInterrupted || WaitFor(POLLIN) != WaitResult::kReady) return 0;
  }
}

bool PipeImpl::ReadExactly(uint8_t* data, size_t length, int* passed_fd) {
  while (length > 0) {
    struct iovec piece = {data, length};
    alignas(struct cmsghdr) char control[CMSG_SPACE(kMaxPassedFds * sizeof(int))];
    struct msghdr message = {};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got > 0) {
      TakeFds(&message, passed_fd);
      data += got;
      length -= static_cast<size_t>(got);
      continue;
    }
    if (got == 0) {
      NoteOpeningLost();
      Windows::SetLastError(Common::Win32FromErrno(EPIPE));
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      Fail(errno);
      return false;
    }
    if (WaitFor(POLLIN) != WaitResult::kReady) return false;
  }
  return true;
}

int PipeImpl::WriteValue(uint32_t value, int passed_fd) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return WriteAll(bytes, sizeof bytes, passed_fd);
}

bool PipeImpl::ReadValue(uint32_t* value, int* passed_fd) {
  uint8_t bytes[4];
  if (!ReadExactly(bytes, sizeof bytes, passed_fd)) return false;
  *value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return true;
}

// The exchange: the receiver writes its process id; the sender writes its handle value and its own
// process id, then the value again with the descriptor attached (kHandleDescriptor) or alone
// (kHandleIdentity). A sender that cannot attach its descriptor writes kNoHandle instead; the
// receiver, which cannot fetch a descriptor from another process, answers kNoHandle and both fail.
bool PipeImpl::SendHandle(uint32_t kind, const void* handle, uint32_t size) {
  if ((kind != kHandleDescriptor && kind != kHandleIdentity) || size != 4 || handle == nullptr || fd_ == -1 ||
      closed_.load(std::memory_order_acquire)) {
    return false;
  }
  uint32_t value;
  std::memcpy(&value, handle, sizeof value);
  uint32_t receiver_pid;
  if (!ReadValue(&receiver_pid) || WriteValue(value) != 0 || WriteValue(static_cast<uint32_t>(::getpid())) != 0) {
    return false;
  }
  if (kind == kHandleIdentity && value != kNoHandle) return WriteValue(value) == 0;
  if (kind == kHandleDescriptor && value != kNoHandle) {
    const int err = WriteValue(value, static_cast<int>(value));
    // A descriptor the kernel refuses (not open here, say) leaves nothing written.
    if (err != EBADF) return err == 0;
  }
  uint32_t answer;
  if (WriteValue(kNoHandle) != 0 || !ReadValue(&answer)) return false;
  Windows::SetLastError(Common::Win32FromErrno(EBADF));
  return false;
}

bool PipeImpl::ReceiveHandle(uint32_t kind, void* handle, uint32_t size) {
  const uint32_t wanted = kind == kHandleDescriptor ? 4 : kind == kHandleIdentity ? sizeof(PeerIdentity) : 0;
  if (wanted == 0 || size != wanted || handle == nullptr || fd_ == -1 || closed_.load(std::memory_order_acquire)) {
    return false;
  }
  uint32_t sender_value, sender_pid, value;
  int passed = -1;
  if (WriteValue(static_cast<uint32_t>(::getpid())) != 0 || !ReadValue(&sender_value) || !ReadValue(&sender_pid) ||
      !ReadValue(&value, &passed)) {
    if (passed != -1) ::close(passed);
    return false;
  }
  if (value == kNoHandle) {
    WriteValue(kNoHandle);
    Windows::SetLastError(Common::Win32FromErrno(EBADF));
    return false;
  }
  if (kind == kHandleDescriptor) {
    if (passed == -1) {
      Fail(EBADMSG);  // the sender claims a descriptor but sent none
      return false;
    }
    std::memcpy(handle, &passed, sizeof passed);
    return true;
  }
  if (passed != -1) ::close(passed);
  PeerIdentity peer;
  if (!GetPeerIdentity(&peer)) return false;
  if (static_cast<uint32_t>(peer.pid) != sender_pid) {
    Fail(EACCES);  // the sender names another process as itself
    return false;
  }
  std::memcpy(handle, &peer, sizeof peer);
  return true;
}

bool PipeImpl::GetPeerIdentity(PeerIdentity* peer) const {
  struct ucred credentials = {};
  socklen_t length = sizeof credentials;
  if (fd_ == -1 || ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    Windows::SetLastError(Common::Win32FromErrno(fd_ == -1 ? EBADF : errno));
    return false;
  }
  *peer = PeerIdentity{credentials.pid, credentials.uid, credentials.gid};
  return true;
}

bool PipeImpl::Interrupt() {
  const uint64_t one = 1;
  const ssize_t written = ::write(interrupt_fd_, &one, sizeof one);
  (void)written;  // only a counter at its limit refuses, and then it is signalled anyway
  return true;
}

void PipeImpl::Close() {
  if (kind_ == kServerPipeEnd) {
    if (fd_ != -1) ::shutdown(fd_, SHUT_RDWR);
    return;
  }
  if (!closed_.exchange(true, std::memory_order_acq_rel)) Interrupt();
}

void PipeImpl::Detach(std::vector<uint8_t>& description, std::unique_ptr<SocketDescriptor>& descriptor) {
  description.push_back(kind_);
  descriptor = std::make_unique<PipeSocketDescriptor>(fd_);
  fd_ = -1;
}

}  // namespace Network
