// Network::Session: many independent byte streams (channels) multiplexed over one carrier stream.
// Either side may open channels; each channel is handed to its user as a Network::ChannelProxy, a
// StreamSocket of its own. One thread at a time reads frames, the holder of the read turn: the
// session's reader thread, or a caller waiting for its channel's data (network/channel.h,
// CarrierTurnScope). Frames are written by one thread at a time, so a frame's bytes are contiguous
// on the carrier, and the reader never waits to write: what it writes is queued.
//
// Frame (little-endian): u16 type, u32 body length, body. Types: 1 session close, 2 channel open
// (u32 opener's id, open data), 3 channel accept (u32 acceptor's id, u32 opener's id), 4 channel
// shutdown (u32 sender's id), 5 channel remove (u32 sender's id), 6 channel data (u32 sender's id,
// data), 7 ping (u32 0). Control bodies are at most 256 bytes.
//
// Thread-safety: every operation may be called from any thread; callbacks (OnChannel, OnEmpty,
// OnClosed) run outside the session's locks, OnChannel and reader-side OnClosed on the reader
// thread, which must not block there on the session's own channels.
#ifndef VELRUN_NETWORK_SESSION_H_
#define VELRUN_NETWORK_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "network/stream_socket.h"

namespace Network {

// One block of channel data: this header, then the payload. `present` bytes of the payload have
// arrived; readers consume from `position` up to it.
struct ChannelBuffer {
  uint32_t size;      // of the whole block
  uint32_t length;    // of the payload
  uint32_t position;
  uint32_t present;

  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

class ChannelBufferAllocator {
 public:
  virtual ~ChannelBufferAllocator() = default;
  // A buffer of `length` payload bytes (not filled) with its counts at 0, or null when memory runs
  // out.
  virtual std::shared_ptr<ChannelBuffer> Allocate(uint32_t length) = 0;
};

// Header and payload in one block. Blocks for large pieces are all made for the largest payload
// (kChannelBufferLimit), and up to kKeptBlocks of them that come back are kept for the next ones:
// they are freed on the thread that read them and made on the session's reader, and the heap would
// shrink and grow again around them with every call.
class DefaultBufferAllocator : public ChannelBufferAllocator {
 public:
  // Payloads from this length up get a block of the largest payload.
  static constexpr uint32_t kLargePiece = 16 * 1024;
  static constexpr size_t kKeptBlocks = 4;

  DefaultBufferAllocator();
  ~DefaultBufferAllocator() override;
  std::shared_ptr<ChannelBuffer> Allocate(uint32_t length) override;

 private:
  struct Kept;  // shared with the buffers handed out, which may outlive the allocator
  std::shared_ptr<Kept> kept_;
};

class ChannelProxy;

class Session {
 public:
  class OnEmptyCallback {
   public:
    virtual ~OnEmptyCallback() = default;
    // The session carries no channel any more.
    virtual void OnEmpty() = 0;
  };

  class OnChannelCallback {
   public:
    virtual ~OnChannelCallback() = default;
    // The peer opened a channel; the proxy is the callback's from now on. Runs on the reader thread.
    virtual void OnChannel(Session* session, std::unique_ptr<ChannelProxy> proxy, const uint8_t* data,
                           size_t length) = 0;
  };

  class StatusCallback {
   public:
    virtual ~StatusCallback() = default;
    virtual void OnOpened(Session* session, const std::shared_ptr<Session>& shared, uint32_t parameter) = 0;
    // Called once, when the session is closed by Close or ends by itself.
    virtual void OnClosed(Session* session) = 0;
  };

  virtual ~Session() = default;

  // A new channel carrying `data` as its open data; null on failure. Without `wait` the proxy comes
  // at once and data sent before the peer accepts is queued; with `wait` the call waits for the
  // peer's answer and fails unless the channel is then open.
  virtual std::unique_ptr<ChannelProxy> OpenChannel(const void* data, uint32_t length, bool wait) = 0;
  virtual void AddOnEmptyCallback(OnEmptyCallback* callback) = 0;
  // Removes the first occurrence.
  virtual void RemoveOnEmptyCallback(OnEmptyCallback* callback) = 0;
  // Interrupts the carrier.
  virtual void Interrupt() = 0;
  // Sends the close frame, breaks every channel and waits for the reader (unless called on it).
  // Only the first call does anything.
  virtual void Close() = 0;
  // Writes a ping unless another thread is writing (then true at once); false once closed.
  virtual bool Ping() = 0;
  virtual Session* Self() { return this; }
};

// Starts a session on `carrier` (owned; required) with buffers from `allocator` (owned; required).
// `acceptor` and `status` may be null; the caller keeps them alive as long as the session. Throws
// Common::Error 0x00000002 "Not enough memory." when the reader thread cannot be started, or what
// the thread factory throws.
std::shared_ptr<Session> CreateSession(std::unique_ptr<StreamSocket> carrier, Session::OnChannelCallback* acceptor,
                                       std::shared_ptr<Session::StatusCallback> status, uint32_t parameter,
                                       std::unique_ptr<ChannelBufferAllocator> allocator);

// Most payload bytes one received data buffer holds; a longer frame body fills several.
constexpr uint32_t kChannelBufferLimit = 64 * 1024;

}  // namespace Network

#endif  // VELRUN_NETWORK_SESSION_H_
