// Network::StreamSocket: a connected, bidirectional byte stream with gather send, scatter receive,
// interrupt and half-close. Every carrier of the remote-call stack (TCP, pipes, channels of a
// session, TLS) is reached through it.
//
// Contract: `Send` writes its pieces as one ordered byte sequence (empty pieces skipped) and answers
// true only when every byte went out. `Receive` fills piece 1, then piece 2; with `once` it returns
// after the first read that delivered data, else when both are full, at the end of the stream or on
// failure; 0 means end of stream, interruption or failure. `Interrupt` may come from any thread
// while another blocks in `Send` or `Receive`. One thread may send while another receives.
// Operations never throw.
#ifndef VELRUN_NETWORK_STREAM_SOCKET_H_
#define VELRUN_NETWORK_STREAM_SOCKET_H_

#include <cstdint>
#include <vector>

#include "network/socket_descriptor.h"

namespace Network {

class Socket;

// Kind codes of GetKind.
constexpr uint8_t kStreamKindTcp = 0;
constexpr uint8_t kStreamKindInterruptible = 2;
constexpr uint8_t kStreamKindPipe = 4;  // a peer on this machine
constexpr uint8_t kStreamKindNone = 0xFF;  // a channel whose carrier is gone

class StreamSocket {
 public:
  virtual ~StreamSocket() = default;

  virtual bool SetNoDelay(bool on) = 0;
  virtual bool SetKeepAlive() = 0;
  virtual bool Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
                    uint32_t length3) = 0;
  virtual uint32_t Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) = 0;
  // Writes at once, never waiting, what the stream takes of the two pieces' byte sequence and
  // answers how many bytes that was: all, some or none. A stream that cannot write without waiting
  // takes none; so does a failure, which the next Send meets.
  virtual uint64_t SendNow(const void* /*data1*/, uint32_t /*length1*/, const void* /*data2*/, uint32_t /*length2*/) {
    return 0;
  }
  // Whether anything could be interrupted.
  virtual bool Interrupt() = 0;
  // Ends the sending direction.
  virtual void Shutdown() = 0;
  // Hands the handle over to `*descriptor` (replacing what it held); `description` receives what a
  // receiver needs to rebuild the stream. The stream owns nothing afterwards.
  virtual void Detach(std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor) = 0;
  // The socket that carries the stream, or null.
  virtual Socket* GetSocket() = 0;
  virtual uint8_t GetKind() = 0;

  // One piece each way.
  bool SendBytes(const void* data, uint32_t length) { return Send(data, length, nullptr, 0, nullptr, 0); }
  uint32_t ReceiveBytes(void* data, uint32_t capacity, bool once) { return Receive(data, capacity, nullptr, 0, once); }
};

// A stream whose blocking waits can be interrupted from another thread.
class InterruptibleSocket : public StreamSocket {};

}  // namespace Network

#endif  // VELRUN_NETWORK_STREAM_SOCKET_H_
