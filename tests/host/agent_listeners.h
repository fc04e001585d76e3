// The test host's agent listeners besides its TCP port: the agent pipe "VelmoraAgent" (clients of
// this machine; the agent's handshake and logon, then a session) and the discovery port (UDP on
// 127.0.0.1: each 6-byte query is answered with the agent's discovery answer).
#ifndef VELRUN_TESTS_HOST_AGENT_LISTENERS_H_
#define VELRUN_TESTS_HOST_AGENT_LISTENERS_H_

#include <memory>
#include <thread>

#include "agent_server.h"
#include "network/pipe_listener.h"
#include "session_server.h"

namespace velrun_test_host {

constexpr char kAgentPipeName[] = "VelmoraAgent";

class AgentPipe : public Network::PipeHandler {
 public:
  // Throws what CreatePipeListener throws.
  AgentPipe(AgentServer* agent, SessionServer* sessions);
  ~AgentPipe() override;

  void OnConnected(std::unique_ptr<Network::Pipe> pipe) override;
  void OnError(const Common::Error& error) override;

 private:
  AgentServer* agent_;
  SessionServer* sessions_;
  std::unique_ptr<Network::PipeListener> listener_;
};

class DiscoveryServer {
 public:
  explicit DiscoveryServer(AgentServer* agent);
  ~DiscoveryServer();
  // Binds 127.0.0.1:`port` (0: any) and starts answering. The port, or -errno.
  int Listen(uint16_t port);

 private:
  void Loop();

  AgentServer* agent_;
  int socket_ = -1;
  int stop_;
  std::thread thread_;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_AGENT_LISTENERS_H_
