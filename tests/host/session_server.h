// The test host's session listener: an accept loop on 127.0.0.1 whose connections carry sessions.
// Each channel a client opens is echoed on a thread of its own; a channel opened with the data
// "back" also makes the host open a channel back to the client (open data "from host") and write
// "hello" on it before closing it.
#ifndef VELRUN_TESTS_HOST_SESSION_SERVER_H_
#define VELRUN_TESTS_HOST_SESSION_SERVER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "network/session.h"

namespace velrun_test_host {

class SessionServer : public Network::Session::OnChannelCallback {
 public:
  SessionServer();
  // Stops accepting, closes every session and waits for every thread.
  ~SessionServer() override;

  // Listens on 127.0.0.1:`port` (0: any free port) and starts accepting. The port, or -errno.
  int Listen(uint16_t port);

  void OnChannel(Network::Session* session, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t* data,
                 size_t length) override;

 private:
  void AcceptLoop();

  int listener_ = -1;
  int stop_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Network::Session>> sessions_;
  std::vector<std::thread> workers_;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_SESSION_SERVER_H_
