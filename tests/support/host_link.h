// Test helper: a conversation to the test host's packet service (docs/test_host.md), over TCP to
// its --packet-port or over its pipe (mode 'p'; the pipe folder comes from VELRUN_PIPE_DIR, which
// `HostPipeDir` sets for its scope).
#ifndef VELRUN_TESTS_SUPPORT_HOST_LINK_H_
#define VELRUN_TESTS_SUPPORT_HOST_LINK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "binding/conversation_impl.h"
#include "connectivity/stream_socket_connection.h"
#include "network/interruptible_socket.h"
#include "network/pipe_listener.h"
#include "network/pipe_socket.h"

namespace velrun_test {

// Points the pipe layer at the host's pipe folder while it lives.
class HostPipeDir {
 public:
  explicit HostPipeDir(const std::string& dir) { ::setenv(Network::kPipeDirSetting, dir.c_str(), 1); }
  ~HostPipeDir() { ::unsetenv(Network::kPipeDirSetting); }
};

inline std::unique_ptr<Network::StreamSocket> ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd == -1 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd != -1) ::close(fd);
    return nullptr;
  }
  return std::make_unique<Network::InterruptibleSocketImpl>(fd);
}

inline std::unique_ptr<Network::StreamSocket> ConnectHostPipe() {
  std::unique_ptr<Network::Pipe> pipe = Network::ConnectPipe("velrun-test-host", Network::kPipeHello);
  if (pipe == nullptr || !pipe->Write("p", 1)) return nullptr;
  return std::make_unique<Network::PipeSocket>(std::move(pipe));
}

// A conversation on `stream` (null when there is none); `info` is what this side announces.
inline std::unique_ptr<Communication::Conversation> OpenConversation(std::unique_ptr<Network::StreamSocket> stream,
                                                                     const Connectivity::ConnectionInfo& info = {}) {
  if (stream == nullptr) return nullptr;
  std::unique_ptr<Connectivity::Connection> connection;
  if (Connectivity::CreateStreamSocketConnection(std::move(stream), info, connection)) return nullptr;
  return Communication::ConversationFactoryImpl(2).Create(std::move(connection), nullptr);
}

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_HOST_LINK_H_
