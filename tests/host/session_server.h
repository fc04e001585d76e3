// The test host's session listener: an accept loop on 127.0.0.1 whose connections carry sessions.
// Each channel a client opens is echoed on a thread of its own; a channel opened with the data
// "back" also makes the host open a channel back to the client (open data "from host") and write
// "hello" on it before closing it. With TLS settings every accepted connection first runs the TLS
// server handshake (on a thread of its own) and the session goes over the TLS stream.
#ifndef VELRUN_TESTS_HOST_SESSION_SERVER_H_
#define VELRUN_TESTS_HOST_SESSION_SERVER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "network/session.h"
#include "network/ssl/ssl.h"

namespace velrun_test_host {

class SessionServer : public Network::Session::OnChannelCallback {
 public:
  // `tls`: the server settings of each connection, or null for plain TCP.
  explicit SessionServer(std::unique_ptr<Network::SSLClientSettings> tls = nullptr);
  // Stops accepting, closes every session and waits for every thread.
  ~SessionServer() override;

  // Listens on 127.0.0.1:`port` (0: any free port) and starts accepting. The port, or -errno.
  int Listen(uint16_t port);

  void OnChannel(Network::Session* session, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t* data,
                 size_t length) override;

 private:
  void AcceptLoop();
  void StartSession(std::unique_ptr<Network::StreamSocket> carrier);
  void Handshake(int client, int watch);

  std::unique_ptr<Network::SSLClientSettings> tls_;
  int listener_ = -1;
  int stop_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Network::Session>> sessions_;
  std::vector<std::thread> workers_;
  // Duplicates of the sockets whose handshakes run, to break them off when stopping.
  std::vector<int> handshakes_;
  bool stopping_ = false;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_SESSION_SERVER_H_
