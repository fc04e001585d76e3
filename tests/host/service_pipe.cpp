#include "service_pipe.h"

#include <fcntl.h>

#include <cstdio>

#include "common/text.h"
#include "network/channel.h"
#include "network/pipe_impl.h"
#include "network/session.h"
#include "network/pipe_socket.h"
#include "shared_pipe.h"

namespace velrun_test_host {
namespace {

// Reads exactly `size` bytes.
bool ReadAll(Network::Pipe& pipe, void* data, uint32_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    const uint32_t got = pipe.Read(bytes, size);
    if (got == 0) return false;
    bytes += got;
    size -= got;
  }
  return true;
}

bool ReadU32(Network::Pipe& pipe, uint32_t* value) {
  uint8_t bytes[4];
  if (!ReadAll(pipe, bytes, 4)) return false;
  *value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (const uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}


}  // namespace

// The session over a multiplexed pipe: each channel the client opens becomes a link of its own.
// The session holds it as its status callback until it ends; then the pipe forgets both.
struct ServicePipe::Multiplexer : public Network::Session::OnChannelCallback, public Network::Session::StatusCallback {
  // Hand-written packets (probe methods 5 to 7) are not written on channels.
  void OnChannel(Network::Session*, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t*, size_t) override {
    owner->Record("pipe channel");
    owner->packets_->Serve(std::move(proxy), nullptr, info);
  }
  void OnOpened(Network::Session*, const std::shared_ptr<Network::Session>&, uint32_t) override {}
  void OnClosed(Network::Session*) override { owner->Forget(this); }

  ServicePipe* owner = nullptr;
  LinkInfo info;
  std::shared_ptr<Network::Session> session;
};

ServicePipe::ServicePipe(const std::string& name, uint16_t version, std::string record_path, PacketServer* packets,
                         bool multiplexed)
    : version_(version), multiplexed_(multiplexed), record_(std::move(record_path)), packets_(packets),
      listener_(Network::CreatePipeListener(name, this)) {
  listener_->Start();
}

ServicePipe::~ServicePipe() {
  listener_->Stop();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    InterruptPipes(pipes_);
  }
  workers_.JoinAll();
  // Only now: a worker may still have been adding its link.
  std::map<const void*, std::shared_ptr<Multiplexer>> multiplexers;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    multiplexers.swap(multiplexers_);
  }
  for (const auto& [key, multiplexer] : multiplexers)
    if (multiplexer->session != nullptr) multiplexer->session->Close();
  listener_.reset();
}

void ServicePipe::Record(const std::string& line) { record_.Append(line); }

void ServicePipe::Forget(const void* multiplexer) {
  std::shared_ptr<Multiplexer> ended;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = multiplexers_.find(multiplexer);
  if (found == multiplexers_.end()) return;
  // Goes once the session let its status callback go.
  ended = std::move(found->second);
  multiplexers_.erase(found);
}

void ServicePipe::OnConnected(std::unique_ptr<Network::Pipe> pipe) {
  std::shared_ptr<Network::Pipe> served(std::move(pipe));
  std::lock_guard<std::mutex> hold(mutex_);
  ForgetPipe(pipes_, nullptr);
  pipes_.push_back(served);
  workers_.Start([this, served] { Serve(served); });
}

void ServicePipe::Serve(std::shared_ptr<Network::Pipe> pipe) {
  Record("pipe connected");
  // The listener took the hello word 2.
  std::string opening = "pipe hello 2";
  uint32_t block = 0;
  uint8_t version[2] = {};
  bool ok = ReadU32(*pipe, &block);
  if (ok) opening += " block " + std::to_string(block);
  if (ok && block != 2) {
    Record(opening);
    Record("pipe refused block");
    ok = false;
  }
  uint8_t kind = 1;
  if (ok) {
    ok = ReadAll(*pipe, version, 2);
    if (ok) opening += " version " + std::to_string(version[0] | (version[1] << 8));
    const uint16_t spoken = multiplexed_ ? static_cast<uint16_t>(version[0] | (version[1] << 8)) : version_;
    if (ok && spoken > 2) {
      ok = ReadAll(*pipe, &kind, 1);
      if (ok) opening += " kind " + std::to_string(kind);
    }
    Record(opening);
  }
  LinkInfo info;
  if (ok) {
    Network::PeerIdentity peer{};
    auto* end = dynamic_cast<Network::PipeImpl*>(pipe.get());
    if (end != nullptr && end->GetPeerIdentity(&peer)) {
      Record("pipe peer uid " + std::to_string(peer.uid) + " gid " + std::to_string(peer.gid));
      info.has_peer = true;
      info.uid = peer.uid;
      info.gid = peer.gid;
    }
    if (kind == 2) {
      uint8_t type = 0;
      uint32_t size = 0;
      ok = ReadAll(*pipe, &type, 1) && ReadU32(*pipe, &size) && size <= 65536;
      std::vector<uint8_t> bytes(ok ? size : 0);
      ok = ok && ReadAll(*pipe, bytes.data(), size);
      Record(ok ? "pipe token external " + std::to_string(type) + " " + Hex(bytes) : "pipe refused token");
    } else {
      // Who the client is comes from the kernel, whatever it sent.
      Network::PeerIdentity handed{};
      ok = pipe->ReceiveHandle(Network::kHandleIdentity, &handed, sizeof handed);
      Record(ok ? "pipe token system uid " + std::to_string(handed.uid) : "pipe refused token");
    }
  }
  // The opening is over: the link's reads wait as long as the client is silent.
  if (ok) pipe->SetOpenWait(-1);
  if (ok && packets_ != nullptr && multiplexed_) {
    ServeChannels(pipe, info);
    return;
  }
  if (ok && packets_ != nullptr) {
    std::shared_ptr<Network::Pipe> served = pipe;
    // One client at a time, told apart by nothing: the pipe's clients are one.
    info.client = this;
    packets_->Serve(std::make_unique<Network::PipeSocket>(std::make_unique<SharedPipe>(pipe)),
                    [served](const void* data, size_t size) {
                      return served->Write(data, static_cast<uint32_t>(size));
                    },
                    info);
    return;
  }
  pipe->Close();
  std::lock_guard<std::mutex> hold(mutex_);
  ForgetPipe(pipes_, pipe.get());
}

void ServicePipe::ServeChannels(std::shared_ptr<Network::Pipe> pipe, const LinkInfo& info) {
  // The listener serves one client at a time: the link takes the socket over and the listener's
  // end goes, so that the next client is served while this link lives.
  std::vector<uint8_t> description;
  std::unique_ptr<Network::SocketDescriptor> descriptor;
  pipe->Detach(description, descriptor);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ForgetPipe(pipes_, pipe.get());
  }
  pipe.reset();
  if (descriptor == nullptr || !descriptor->IsValid()) return;
  // The descriptor closes its own handle; the link keeps a duplicate.
  const int fd = ::fcntl(descriptor->GetHandle(), F_DUPFD_CLOEXEC, 0);
  descriptor.reset();
  if (fd == -1) return;
  auto carrier = std::make_unique<Network::PipeImpl>(fd, Network::kServerPipeEnd);
  auto multiplexer = std::make_shared<Multiplexer>();
  multiplexer->owner = this;
  multiplexer->info = info;
  // The session's channels are one client.
  multiplexer->info.client = multiplexer.get();
  // Kept from before the session starts: a session that ends at once finds it to forget.
  {
    std::lock_guard<std::mutex> hold(mutex_);
    multiplexers_.emplace(multiplexer.get(), multiplexer);
  }
  try {
    std::shared_ptr<Network::Session> session =
        Network::CreateSession(std::make_unique<Network::PipeSocket>(std::move(carrier)), multiplexer.get(),
                               multiplexer, 0, std::make_unique<Network::DefaultBufferAllocator>());
    std::lock_guard<std::mutex> hold(mutex_);
    multiplexer->session = std::move(session);
  } catch (const Common::Error& error) {
    OnError(error);
    Forget(multiplexer.get());
  }
}

void ServicePipe::OnError(const Common::Error& error) {
  std::fprintf(stderr, "velrun_test_host: %s\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());
}

}  // namespace velrun_test_host
