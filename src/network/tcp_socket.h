// TCPSocket: a plain blocking TCP stream, connected at construction. It cannot be interrupted, but
// made and read on a thread that runs an opening (network/opening.h) its connect and reads end
// after the open wait or at the opening's cancel. One thread may send while another receives.
#ifndef VELRUN_NETWORK_TCP_SOCKET_H_
#define VELRUN_NETWORK_TCP_SOCKET_H_

#include "network/socket.h"
#include "network/stream_socket.h"

namespace Network {

class TCPSocket : public Socket, public StreamSocket {
 public:
  // Connects to `address`; with `timeout_ms` 0 without limit. Without an address, or when the
  // connect fails or times out, the object has no handle and every operation answers false, 0 or
  // nothing.
  TCPSocket(const SocketAddress& address, uint32_t timeout_ms);
  ~TCPSocket() override;

  // Socket
  int Close() override;

  // StreamSocket
  bool SetNoDelay(bool on) override;
  bool SetKeepAlive() override;
  bool Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
            uint32_t length3) override;
  uint32_t Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) override;
  uint64_t SendNow(const void* data1, uint32_t length1, const void* data2, uint32_t length2) override;
  bool Interrupt() override { return false; }
  void Shutdown() override;
  void Detach(std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor) override;
  Socket* GetSocket() override { return this; }
  uint8_t GetKind() override { return kStreamKindTcp; }
};

// Shared by the TCP streams.
bool SetSocketNoDelay(int handle, bool on);
bool SetSocketKeepAlive(int handle);
void DetachHandle(int* handle, std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor);

}  // namespace Network

#endif  // VELRUN_NETWORK_TCP_SOCKET_H_
