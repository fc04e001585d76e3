// Network::PipeSocket: a pipe end as a Network::StreamSocket (kind 4, a peer on this computer).
// Waits can be interrupted; one thread may send while another receives. The stream is counted in
// Network::LiveStreamRegistry while it lives.
#ifndef VELRUN_NETWORK_PIPE_SOCKET_H_
#define VELRUN_NETWORK_PIPE_SOCKET_H_

#include <atomic>
#include <memory>

#include "network/pipe.h"
#include "network/stream_socket.h"

namespace Network {

class PipeSocket : public InterruptibleSocket {
 public:
  explicit PipeSocket(std::unique_ptr<Pipe> pipe);
  ~PipeSocket() override;

  bool SetNoDelay(bool) override { return true; }
  bool SetKeepAlive() override { return true; }
  bool Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
            uint32_t length3) override;
  uint32_t Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) override;
  uint64_t SendNow(const void* data1, uint32_t length1, const void* data2, uint32_t length2) override;
  bool Interrupt() override { return pipe_->Interrupt(); }
  void Shutdown() override;
  void Detach(std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor) override;
  Socket* GetSocket() override { return nullptr; }
  uint8_t GetKind() override { return kStreamKindPipe; }

  Pipe* GetPipe() const { return pipe_.get(); }

 private:
  // Reads into one piece until it is full, a read gives 0, or after the first read with `once`.
  uint32_t ReadPiece(uint8_t* data, uint32_t capacity, bool once);

  std::unique_ptr<Pipe> pipe_;
  std::atomic<bool> closed_{false};
};

}  // namespace Network

#endif  // VELRUN_NETWORK_PIPE_SOCKET_H_
