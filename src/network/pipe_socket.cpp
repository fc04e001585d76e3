#include "network/pipe_socket.h"

#include "network/live_stream_registry.h"
#include "network/socket_descriptor.h"

namespace Network {

PipeSocket::PipeSocket(std::unique_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {
  // From here the pipe carries a stream: its opening is over.
  pipe_->SetOpenWait(-1);
  LiveStreamRegistry::Instance().Add(this);
}

PipeSocket::~PipeSocket() {
  pipe_->Interrupt();
  LiveStreamRegistry::Instance().Remove(this);
}

bool PipeSocket::Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
                      uint32_t length3) {
  if (closed_.load()) return false;
  if (data1 == nullptr && length1 != 0) return false;
  IoPieces io;
  io.Add(data1, length1);
  if (data2 != nullptr) io.Add(data2, length2);
  if (data3 != nullptr) io.Add(data3, length3);
  return pipe_->WritePieces(io);
}

uint64_t PipeSocket::SendNow(const void* data1, uint32_t length1, const void* data2, uint32_t length2) {
  if (closed_.load()) return 0;
  IoPieces io;
  if (data1 != nullptr) io.Add(data1, length1);
  if (data2 != nullptr) io.Add(data2, length2);
  return pipe_->WriteNow(io);
}

uint32_t PipeSocket::ReadPiece(uint8_t* data, uint32_t capacity, bool once) {
  uint32_t total = 0;
  while (total < capacity) {
    const uint32_t got = pipe_->Read(data + total, capacity - total);
    if (got == 0) break;
    total += got;
    if (once) break;
  }
  return total;
}

uint32_t PipeSocket::Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) {
  if (data1 == nullptr || capacity1 == 0) return 0;
  const uint32_t first = ReadPiece(static_cast<uint8_t*>(data1), capacity1, once);
  if (first < capacity1 || data2 == nullptr || capacity2 == 0 || once) return first;
  return first + ReadPiece(static_cast<uint8_t*>(data2), capacity2, false);
}

void PipeSocket::Shutdown() {
  if (!closed_.exchange(true)) pipe_->Close();
}

void PipeSocket::Detach(std::vector<uint8_t>* description, SocketDescriptorPtr* descriptor) {
  std::vector<uint8_t> own;
  std::vector<uint8_t>& target = description != nullptr ? *description : own;
  target.clear();
  SocketDescriptorPtr detached;
  pipe_->Detach(target, detached);
  if (descriptor != nullptr) *descriptor = std::move(detached);
}

}  // namespace Network
