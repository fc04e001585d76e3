// The test host's pipe: clients that sent the hello word 2 are served one at a time. The first
// byte a client writes picks the service: 'e' echoes what follows; 'd' first passes the client a
// descriptor (a memory file holding "descriptor from host") and then echoes; 'p' hands the pipe to
// the packet server (packet_server.h) when there is one.
#ifndef VELRUN_TESTS_HOST_PIPE_SERVER_H_
#define VELRUN_TESTS_HOST_PIPE_SERVER_H_

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "network/pipe_listener.h"
#include "packet_server.h"
#include "reaped_threads.h"
#include "shared_pipe.h"

namespace velrun_test_host {

constexpr char kHostPipeName[] = "velrun-test-host";

class PipeServer : public Network::PipeHandler {
 public:
  // Throws what CreatePipeListener throws.
  explicit PipeServer(PacketServer* packets = nullptr);
  ~PipeServer() override;

  void OnConnected(std::unique_ptr<Network::Pipe> pipe) override;
  void OnError(const Common::Error& error) override;

 private:
  PacketServer* packets_;
  std::unique_ptr<Network::PipeListener> listener_;
  std::mutex mutex_;
  ServedPipes pipes_;
  ReapedThreads workers_;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_PIPE_SERVER_H_
