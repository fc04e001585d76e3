#include "pipe_server.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "network/pipe_impl.h"
#include "network/pipe_socket.h"
#include "shared_pipe.h"

namespace velrun_test_host {

PipeServer::PipeServer(PacketServer* packets) : packets_(packets), listener_(Network::CreatePipeListener(kHostPipeName, this)) { listener_->Start(); }

PipeServer::~PipeServer() {
  listener_->Stop();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    InterruptPipes(pipes_);
  }
  workers_.JoinAll();
  listener_.reset();
}

void PipeServer::OnConnected(std::unique_ptr<Network::Pipe> pipe) {
  std::shared_ptr<Network::Pipe> served(std::move(pipe));
  std::lock_guard<std::mutex> hold(mutex_);
  ForgetPipe(pipes_, nullptr);
  pipes_.push_back(served);
  workers_.Start([this, served] {
    char mode = 0;
    const bool read = served->Read(&mode, 1) == 1;
    served->SetOpenWait(-1);  // the mode byte ends the opening
    if (read && mode == 'p' && packets_ != nullptr) {
      LinkInfo info;
      Network::PeerIdentity peer{};
      auto* end = dynamic_cast<Network::PipeImpl*>(served.get());
      if (end != nullptr && end->GetPeerIdentity(&peer)) info = {true, peer.uid, peer.gid};
      // One client at a time, told apart by nothing: the pipe's clients are one.
      info.client = this;
      packets_->Serve(std::make_unique<Network::PipeSocket>(std::make_unique<SharedPipe>(served)),
                      [served](const void* data, size_t size) {
                        return served->Write(data, static_cast<uint32_t>(size));
                      },
                      info);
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
    ForgetPipe(pipes_, served.get());
  });
}

void PipeServer::OnError(const Common::Error& error) {
  std::fprintf(stderr, "velrun_test_host: %s\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());
}

}  // namespace velrun_test_host
