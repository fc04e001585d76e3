// Network::Pipe: one end of a local pipe connection between two processes of this computer. A
// pipe end is a connected Unix stream socket.
//
// One thread may read while another writes; `Interrupt` may come from any thread. I/O never
// throws: a failed `Write` answers false and leaves the Win32 code of the failure as the thread's
// last error (windows/last_error.h).
#ifndef VELRUN_NETWORK_PIPE_H_
#define VELRUN_NETWORK_PIPE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "network/io_wait.h"

namespace Network {

class SocketDescriptor;

// Kinds of the handles that `SendHandle` and `ReceiveHandle` pass.
//
// kHandleDescriptor: the handle is a file descriptor (int), passed as a u32; the receiver gets a
// descriptor of its own for the same open file.
//
// kHandleIdentity: no kernel object travels. The sender passes a u32 of its own; the receiver gets
// a PeerIdentity: who the peer process is, as the kernel saw it connect (never what the peer
// wrote). A peer that names another process as itself is refused.
constexpr uint32_t kHandleDescriptor = 1;
constexpr uint32_t kHandleIdentity = 2;

struct PeerIdentity {
  pid_t pid;
  uid_t uid;
  gid_t gid;
};

class Pipe {
 public:
  virtual ~Pipe() = default;

  // Passes a handle to the peer, which runs ReceiveHandle with the same kind at the same time.
  // `size` is 4 (the handle as a u32). False for another kind or size, a null pointer, a closed
  // pipe or a failed exchange.
  virtual bool SendHandle(uint32_t kind, const void* handle, uint32_t size) = 0;

  // True when all `length` bytes were written; a length of 0 writes nothing and gives true.
  virtual bool Write(const void* data, uint32_t length) = 0;

  // Writes the pieces in order, as Write would their concatenation. A pipe end that can takes them
  // in one system call, so the peer never wakes for a part of them.
  virtual bool WritePieces(const IoPieces& io) {
    for (int i = 0; i < io.count; ++i) {
      if (!Write(io.pieces[i].iov_base, static_cast<uint32_t>(io.pieces[i].iov_len))) return false;
    }
    return true;
  }

  // Writes at once, never waiting, what the pipe takes of the pieces' concatenation: the number of
  // bytes written. A pipe end that cannot tell writes none; a failure too (the next write meets it).
  virtual uint64_t WriteNow(const IoPieces& /*io*/) { return 0; }

  // Receives what the peer's SendHandle passes: an int descriptor (size 4, owned by the caller
  // from then on) or a PeerIdentity (size sizeof(PeerIdentity)).
  virtual bool ReceiveHandle(uint32_t kind, void* handle, uint32_t size) = 0;

  // Waits for data and reads what is there, at most `capacity` bytes; 0 at the end of the stream,
  // on failure or after an interrupt.
  virtual uint32_t Read(void* buffer, uint32_t capacity) = 0;

  // Ends the waits of this end `milliseconds` from now (the reads of an opening, together), or
  // lifts the bound (-1). A wait that runs out fails with ERROR_TIMEOUT as the last error. A server
  // end a listener hands out starts bounded (pipe_listener.h); making a PipeSocket of an end ends
  // its opening.
  virtual void SetOpenWait(int32_t /*milliseconds*/) {}

  // Ends the current or next wait of either direction (one interrupt ends one wait). Always true.
  virtual bool Interrupt() = 0;

  virtual void Close() = 0;

  // Hands the socket over: appends the end's kind byte to `description` and moves the socket into
  // a new descriptor in `descriptor` (destroying the one it held). The pipe owns nothing after.
  virtual void Detach(std::vector<uint8_t>& description, std::unique_ptr<SocketDescriptor>& descriptor) = 0;
};

}  // namespace Network

#endif  // VELRUN_NETWORK_PIPE_H_
