// Network::PipeImpl: a pipe end over a connected Unix stream socket, client or server side.
//
// The socket is non-blocking; a wait polls it together with an eventfd that `Interrupt` signals.
// One reader and one writer may use the end at once; `Interrupt` and `Close` may come from any
// thread.
#ifndef VELRUN_NETWORK_PIPE_IMPL_H_
#define VELRUN_NETWORK_PIPE_IMPL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "network/pipe.h"

namespace Network {

// The kind of a pipe end (`PipeImpl::GetKind`, the byte `Detach` appends).
constexpr uint8_t kServerPipeEnd = 1;
constexpr uint8_t kClientPipeEnd = 2;

// Creating, connecting or using a pipe failed; the system error is the cause.
constexpr uint32_t kErrorPipe = 0x00030002;

class PipeImpl : public Pipe {
 public:
  // Takes over `fd`, a connected Unix stream socket. Throws Common::Error kErrorPipe when the
  // interrupt event cannot be made (`fd` is then closed).
  PipeImpl(int fd, uint8_t kind);
  ~PipeImpl() override;

  bool SendHandle(uint32_t kind, const void* handle, uint32_t size) override;
  bool Write(const void* data, uint32_t length) override;
  bool WritePieces(const IoPieces& io) override;
  uint64_t WriteNow(const IoPieces& io) override;
  bool ReceiveHandle(uint32_t kind, void* handle, uint32_t size) override;
  uint32_t Read(void* buffer, uint32_t capacity) override;
  bool Interrupt() override;
  void SetOpenWait(int32_t milliseconds) override;
  // A client end stops its I/O; a server end disconnects the client (the socket stays open).
  void Close() override;
  void Detach(std::vector<uint8_t>& description, std::unique_ptr<SocketDescriptor>& descriptor) override;

  uint8_t GetKind() const { return kind_; }
  // The socket, for a wait beside other descriptors (it keeps no bytes of its own); -1 once
  // detached.
  int Descriptor() const { return fd_; }
  // The peer process as the kernel recorded it when the connection was made (for a socket pair,
  // the process that made the pair). False with the last error set when it cannot be read.
  bool GetPeerIdentity(PeerIdentity* peer) const;

 protected:
  // A wait bounded by SetOpenWait ran out (on the waiting thread).
  virtual void OnOpenWaitExpired() {}

 private:
  // Waits of a thread that runs an opening (network/opening.h) end after the open wait
  // (kTimedOut, last error ERROR_TIMEOUT) and at the opening's cancel (kInterrupted).
  enum class WaitResult { kReady, kInterrupted, kTimedOut, kFailed };

  WaitResult WaitFor(short events);
  // Waits until the socket takes more bytes: 0, ECANCELED after an interrupt (the last error set),
  // ETIMEDOUT when an opening's wait ran out, or EIO.
  int WaitForRoom();
  // Writes all bytes, `passed_fd` (when not -1) travelling with the first of them; 0 or the errno
  // of the failure.
  int WriteAll(const uint8_t* data, size_t length, int passed_fd);
  bool WriteChunked(const uint8_t* data, size_t length);
  // Reads exactly `length` bytes; a descriptor that travels with them goes to `passed_fd` (when
  // given; else it is closed), any further one is closed.
  bool ReadExactly(uint8_t* data, size_t length, int* passed_fd);
  int WriteValue(uint32_t value, int passed_fd = -1);
  bool ReadValue(uint32_t* value, int* passed_fd = nullptr);
  // Records a failed call: the Win32 form of `err` as last error, an error traced at level 1.
  void Fail(int err);

  const uint8_t kind_;
  std::atomic<bool> closed_{false};
  // When SetOpenWait's wait ends, in steady-clock nanoseconds; -1 for no bound.
  std::atomic<int64_t> open_end_ns_{-1};
  int fd_;
  int interrupt_fd_;
  bool drained_ = false;  // the last Read took all there was (reading thread only)
};

}  // namespace Network

#endif  // VELRUN_NETWORK_PIPE_IMPL_H_
