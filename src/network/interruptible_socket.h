// Network::InterruptibleSocketImpl: a TCP stream over an adopted connected socket whose blocking
// sends and receives another thread can cancel. The socket is non-blocking and each wait polls it
// together with an eventfd that `Interrupt` makes readable for good: after an interrupt every
// operation that would have to wait fails at once, while one that completes without waiting still
// succeeds. One thread may send while another receives. The stream is counted in
// Network::LiveStreamRegistry while it lives.
#ifndef VELRUN_NETWORK_INTERRUPTIBLE_SOCKET_H_
#define VELRUN_NETWORK_INTERRUPTIBLE_SOCKET_H_

#include "network/socket.h"
#include "network/stream_socket.h"

namespace Network {

class InterruptibleSocketImpl : public Socket, public InterruptibleSocket {
 public:
  // Adopts `handle`, a connected stream socket (owned from now on).
  explicit InterruptibleSocketImpl(int handle);
  ~InterruptibleSocketImpl() override;

  // Socket: closes without shutdown.
  int Close() override { return Socket::Close(); }

  // StreamSocket
  bool SetNoDelay(bool on) override;
  bool SetKeepAlive() override;
  bool Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
            uint32_t length3) override;
  // A read that meets the end of the stream answers 0, even after earlier reads of the call stored
  // bytes; so does an interrupted wait.
  uint32_t Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) override;
  uint64_t SendNow(const void* data1, uint32_t length1, const void* data2, uint32_t length2) override;
  bool Interrupt() override;
  void Shutdown() override;
  void Detach(std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor) override;
  Socket* GetSocket() override { return this; }
  uint8_t GetKind() override { return kStreamKindInterruptible; }

 private:
  int interrupt_;
  bool drained_ = false;  // the last read took all there was (receiving thread only)
};

}  // namespace Network

#endif  // VELRUN_NETWORK_INTERRUPTIBLE_SOCKET_H_
