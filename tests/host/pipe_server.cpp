#include "pipe_server.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "network/pipe_socket.h"

namespace velrun_test_host {
namespace {

// A pipe shared with the server's list, so that stopping the server still interrupts it.
class SharedPipe : public Network::Pipe {
 public:
  explicit SharedPipe(std::shared_ptr<Network::Pipe> pipe) : pipe_(std::move(pipe)) {}
  // The listener serves the next client once this one's end is closed.
  ~SharedPipe() override { pipe_->Close(); }
  bool SendHandle(uint32_t kind, const void* handle, uint32_t size) override {
    return pipe_->SendHandle(kind, handle, size);
  }
  bool Write(const void* data, uint32_t length) override { return pipe_->Write(data, length); }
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

}  // namespace

PipeServer::PipeServer(PacketServer* packets) : packets_(packets), listener_(Network::CreatePipeListener(kHostPipeName, this)) { listener_->Start(); }

PipeServer::~PipeServer() {
  listener_->Stop();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& pipe : pipes_) pipe->Interrupt();
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  listener_.reset();
}

void PipeServer::OnConnected(std::unique_ptr<Network::Pipe> pipe) {
  std::shared_ptr<Network::Pipe> served(std::move(pipe));
  std::lock_guard<std::mutex> hold(mutex_);
  pipes_.push_back(served);
  workers_.emplace_back([this, served] {
    char mode = 0;
    const bool read = served->Read(&mode, 1) == 1;
    if (read && mode == 'p' && packets_ != nullptr) {
      packets_->Serve(std::make_unique<Network::PipeSocket>(std::make_unique<SharedPipe>(served)),
                      [served](const void* data, size_t size) {
                        return served->Write(data, static_cast<uint32_t>(size));
                      });
      return;
    }
    if (read && mode == 'd') {
      const int file = ::memfd_create("velrun-test-host", MFD_CLOEXEC);
      const char text[] = "descriptor from host";
      if (file != -1 && ::write(file, text, sizeof(text) - 1) == sizeof(text) - 1) {
        const uint32_t value = static_cast<uint32_t>(file);
        served->SendHandle(Network::kHandleDescriptor, &value, sizeof(value));
      }
      if (file != -1) ::close(file);
    }
    char buffer[64 * 1024];
    for (;;) {
      const uint32_t got = served->Read(buffer, sizeof(buffer));
      if (got == 0 || !served->Write(buffer, got)) break;
    }
    served->Close();
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = pipes_.begin(); it != pipes_.end(); ++it) {
      if (it->get() == served.get()) {
        pipes_.erase(it);
        break;
      }
    }
  });
}

void PipeServer::OnError(const Common::Error& error) {
  std::fprintf(stderr, "velrun_test_host: %s\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());
}

}  // namespace velrun_test_host
