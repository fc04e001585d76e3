#include "network/io_wait.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "network/opening.h"
#include "network/part_wait.h"

namespace Network {

WaitResult WaitForDescriptor(int fd, short events, int interrupt_fd, int milliseconds) {
  // A wait of an opening is bounded by the open wait and ends at the opening's cancel too (a wait
  // given what is left of the open wait, as a connect's, runs out as the opening's).
  OpeningLimits opening;
  bool bounded_by_opening = false;
  if (CurrentOpeningLimits(&opening) && opening.milliseconds >= 0 &&
      (milliseconds < 0 || opening.milliseconds <= milliseconds)) {
    milliseconds = opening.milliseconds;
    bounded_by_opening = true;
  }
  // A read of the rest of what a peer began ends after the part wait (an opening's reads have the
  // open wait instead).
  const int part = opening.milliseconds >= 0 ? -1 : CurrentPartWait();
  bool bounded_by_part = false;
  if (part >= 0 && (milliseconds < 0 || part < milliseconds)) {
    milliseconds = part;
    bounded_by_part = true;
  }
  pollfd fds[3] = {{fd, events, 0}, {interrupt_fd, POLLIN, 0}, {opening.cancel_fd, POLLIN, 0}};
  const WaitDeadline deadline(milliseconds);
  for (;;) {
    const int ready = ::poll(fds, 3, deadline.Left());
    if (ready < 0) {
      // A signal does not start the wait afresh.
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    if (ready == 0) {
      if (bounded_by_opening) NoteOpeningTimeout();
      if (bounded_by_part) NotePartWaitExpired();
      errno = ETIMEDOUT;
      return WaitResult::kTimeout;
    }
    if (fds[1].revents != 0) return WaitResult::kInterrupted;
    if (fds[2].revents != 0) {
      NoteOpeningCancelled();
      errno = ECANCELED;
      return WaitResult::kInterrupted;
    }
    if (fds[0].revents & POLLNVAL) {
      errno = EBADF;
      return WaitResult::kFailed;
    }
    return WaitResult::kReady;
  }
}

WaitDeadline::WaitDeadline(int milliseconds)
    : bounded_(milliseconds >= 0),
      end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded_ ? milliseconds : 0)) {}

int WaitDeadline::Left() const {
  if (!bounded_) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : left >= INT_MAX ? INT_MAX : static_cast<int>(left);
}

void IoPieces::Add(const void* data, uint32_t length) {
  if (length == 0) return;
  pieces[count].iov_base = const_cast<void*>(data);
  pieces[count].iov_len = length;
  ++count;
  total += length;
}

void IoPieces::Advance(size_t done) {
  total -= done;
  int first = 0;
  while (first < count && done >= pieces[first].iov_len) done -= pieces[first++].iov_len;
  if (first < count) {
    pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
    pieces[first].iov_len -= done;
  }
  for (int i = first; i < count; ++i) pieces[i - first] = pieces[i];
  count -= first;
}

uint64_t SendWithoutWaiting(int fd, const IoPieces& io) {
  if (fd == -1 || io.Empty()) return 0;
  IoPieces pieces = io;
  msghdr message{};
  message.msg_iov = pieces.pieces;
  message.msg_iovlen = static_cast<size_t>(pieces.count);
  for (;;) {
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<uint64_t>(sent);
    if (errno != EINTR) return 0;
  }
}

int CreateInterruptDescriptor() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void SignalInterruptDescriptor(int fd) {
  if (fd == -1) return;
  const uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(fd, &one, sizeof(one));
  } while (written < 0 && errno == EINTR);
}

}  // namespace Network
