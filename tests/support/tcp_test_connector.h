// Test helper: a connector of connectivity version 2 that reaches the test host's --packet-port
// listener over plain TCP on 127.0.0.1, one connection per connect.
#ifndef VELRUN_TESTS_SUPPORT_TCP_TEST_CONNECTOR_H_
#define VELRUN_TESTS_SUPPORT_TCP_TEST_CONNECTOR_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "binding/base_connector.h"
#include "connectivity/stream_socket_connection.h"
#include "network/interruptible_socket.h"

namespace velrun_test {

class TcpTestConnector : public Binding::BaseConnector {
 public:
  TcpTestConnector(int port, uint32_t code, uint32_t version)
      : BaseConnector(u"localhost", code, version, Connectivity::ConnectionInfo(), Common::WString(), Common::WString()),
        port_(port) {}

  void GetInfo(Binding::ConnectorInfo& info) override { info = Binding::ConnectorInfo{1, u"127.0.0.1", target_name_, version_}; }

 protected:
  void DoConnect(Common::Error& error, std::unique_ptr<Connectivity::Connection>& connection,
                 Binding::CredentialsProvider*, Binding::ConnectContext*) override {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (fd == -1 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd != -1) ::close(fd);
      error = Common::Error::Create(0, Binding::kErrorEstablishFailed);
      return;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    error = Connectivity::CreateStreamSocketConnection(std::make_unique<Network::InterruptibleSocketImpl>(fd), info_,
                                                       connection);
  }

 private:
  const int port_;
};

inline std::unique_ptr<Binding::Connector> MakeTcpTestConnector(int port, uint32_t code = 46, uint32_t version = 2) {
  return std::make_unique<TcpTestConnector>(port, code, version);
}

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_TCP_TEST_CONNECTOR_H_
