// A pipe end shared with a server's list of served pipes, so that stopping the server still
// interrupts it; destroying it closes the end, and the listener then serves the next client.
#ifndef VELRUN_TESTS_HOST_SHARED_PIPE_H_
#define VELRUN_TESTS_HOST_SHARED_PIPE_H_

#include <algorithm>
#include <memory>
#include <vector>

#include "network/pipe.h"

namespace velrun_test_host {

class SharedPipe : public Network::Pipe {
 public:
  explicit SharedPipe(std::shared_ptr<Network::Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~SharedPipe() override { pipe_->Close(); }
  bool SendHandle(uint32_t kind, const void* handle, uint32_t size) override {
    return pipe_->SendHandle(kind, handle, size);
  }
  bool Write(const void* data, uint32_t length) override { return pipe_->Write(data, length); }
  bool WritePieces(const Network::IoPieces& io) override { return pipe_->WritePieces(io); }
  uint64_t WriteNow(const Network::IoPieces& io) override { return pipe_->WriteNow(io); }
  bool ReceiveHandle(uint32_t kind, void* handle, uint32_t size) override {
    return pipe_->ReceiveHandle(kind, handle, size);
  }
  uint32_t Read(void* buffer, uint32_t capacity) override { return pipe_->Read(buffer, capacity); }
  bool Interrupt() override { return pipe_->Interrupt(); }
  void Close() override { pipe_->Close(); }
  void Detach(std::vector<uint8_t>& description, std::unique_ptr<Network::SocketDescriptor>& descriptor) override {
    pipe_->Detach(description, descriptor);
  }

 private:
  std::shared_ptr<Network::Pipe> pipe_;
};

// Takes a pipe that has ended out of a server's list of served pipes (the caller holds the list's lock).
// The pipes a server interrupts when it stops: they go with their links, so the server keeps
// weak references only.
using ServedPipes = std::vector<std::weak_ptr<Network::Pipe>>;

// Drops `pipe` and the pipes gone meanwhile.
inline void ForgetPipe(ServedPipes& pipes, const Network::Pipe* pipe) {
  pipes.erase(std::remove_if(pipes.begin(), pipes.end(),
                             [pipe](const auto& held) {
                               const std::shared_ptr<Network::Pipe> alive = held.lock();
                               return alive == nullptr || alive.get() == pipe;
                             }),
              pipes.end());
}

// Interrupts the served pipes still alive.
inline void InterruptPipes(const ServedPipes& pipes) {
  for (const auto& held : pipes)
    if (const std::shared_ptr<Network::Pipe> alive = held.lock()) alive->Interrupt();
}

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_SHARED_PIPE_H_
