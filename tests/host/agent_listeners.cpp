#include "agent_listeners.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "common/text.h"
#include "loopback.h"
#include "network/io_wait.h"
#include "network/pipe_impl.h"
#include "network/pipe_socket.h"
#include "network/wire.h"

namespace velrun_test_host {

AgentPipe::AgentPipe(AgentServer* agent, SessionServer* sessions)
    : agent_(agent), sessions_(sessions), listener_(Network::CreatePipeListener(kAgentPipeName, this)) {
  listener_->Start();
}

AgentPipe::~AgentPipe() { listener_->Stop(); }

void AgentPipe::OnConnected(std::unique_ptr<Network::Pipe> pipe) {
  Network::PeerIdentity peer{};
  auto* end = dynamic_cast<Network::PipeImpl*>(pipe.get());
  const bool known = end != nullptr && end->GetPeerIdentity(&peer);
  auto holder = std::make_shared<std::unique_ptr<Network::StreamSocket>>(
      std::make_unique<Network::PipeSocket>(std::move(pipe)));
  AgentServer* agent = agent_;
  SessionServer* sessions = sessions_;
  sessions_->RunWorker([agent, sessions, holder, peer, known] {
    std::unique_ptr<Network::StreamSocket> carrier = agent->Serve(std::move(*holder), known ? &peer : nullptr);
    if (carrier != nullptr) sessions->StartSession(std::move(carrier));
  });
}

void AgentPipe::OnError(const Common::Error& error) {
  std::fprintf(stderr, "velrun_test_host: %s\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());
}

DiscoveryServer::DiscoveryServer(AgentServer* agent) : agent_(agent), stop_(Network::CreateInterruptDescriptor()) {}

DiscoveryServer::~DiscoveryServer() {
  Network::SignalInterruptDescriptor(stop_);
  if (thread_.joinable()) thread_.join();
  if (socket_ != -1) ::close(socket_);
  ::close(stop_);
}

int DiscoveryServer::Listen(uint16_t port) {
  const int bound = BindLoopback(SOCK_DGRAM, port, &socket_);
  if (bound < 0) return bound;
  thread_ = std::thread([this] { Loop(); });
  return bound;
}

void DiscoveryServer::Loop() {
  while (WaitReadable(socket_, stop_)) {
    uint8_t query[64];
    sockaddr_storage sender{};
    socklen_t sender_size = sizeof(sender);
    const ssize_t got =
        ::recvfrom(socket_, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (got != 6 || Network::LoadLE16(query) != 0xE537) continue;
    agent_->Record("query " + std::to_string(Network::LoadLE16(query + 4)));
    const std::vector<uint8_t> answer = agent_->DiscoveryAnswer(Network::LoadLE16(query + 4));
    if (!answer.empty())
      ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&sender), sender_size);
  }
}

}  // namespace velrun_test_host
