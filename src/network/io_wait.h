// Waits of the non-blocking streams: a descriptor becomes ready, or an interrupt descriptor becomes
// readable (an interrupt stays readable for good), or the time runs out.
#ifndef VELRUN_NETWORK_IO_WAIT_H_
#define VELRUN_NETWORK_IO_WAIT_H_

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Network {

enum class WaitResult { kReady, kInterrupted, kTimeout, kFailed };

// Waits for `events` (POLLIN, POLLOUT) on `fd` or for `interrupt_fd` (-1: none) to be readable, at
// most `milliseconds` (-1: no limit). Readiness wins over a pending interrupt only when `fd` is
// ready at once. kFailed leaves errno set.
WaitResult WaitForDescriptor(int fd, short events, int interrupt_fd, int milliseconds);

// The end of a wait of `milliseconds` (-1: none) from now; Left gives what is left for a poll, so
// that a wait a signal broke goes on with the rest.
class WaitDeadline {
 public:
  explicit WaitDeadline(int milliseconds);
  int Left() const;

 private:
  const bool bounded_;
  const std::chrono::steady_clock::time_point end_;
};

// A gather list of at most three pieces; empty pieces are left out.
struct IoPieces {
  iovec pieces[3];
  int count = 0;
  uint64_t total = 0;

  void Add(const void* data, uint32_t length);
  // Drops the first `done` bytes.
  void Advance(size_t done);
  bool Empty() const { return count == 0; }
};

// Sends at once, never waiting, what the stream socket `fd` takes of the pieces: the bytes sent, 0
// when it takes none or fails (errno is then left for the next send to meet again).
uint64_t SendWithoutWaiting(int fd, const IoPieces& io);

// A new non-blocking, close-on-exec eventfd, or -1; Signal makes it readable for good.
int CreateInterruptDescriptor();
void SignalInterruptDescriptor(int fd);

}  // namespace Network

#endif  // VELRUN_NETWORK_IO_WAIT_H_
