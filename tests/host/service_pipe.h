// The service side of a local service pipe: reads a client's opening (the hello word, a pipe block
// of the u16 pipe version, the token-kind byte when the host's version is above 2, the token),
// records it with the peer's credentials as the kernel saw them, then carries connectivity packets
// (packet_server.h), or, for a multiplexed pipe (the service families' own pipes), a session whose
// every channel carries a connection of its own. Record lines: "pipe connected", "pipe hello H block N version V [kind K]", "pipe peer uid U gid G",
// "pipe token system uid U" or "pipe token external TYPE HEX", "pipe refused WHAT", and on a
// multiplexed pipe "pipe channel" per channel the client opened.
#ifndef VELRUN_TESTS_HOST_SERVICE_PIPE_H_
#define VELRUN_TESTS_HOST_SERVICE_PIPE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/pipe_listener.h"
#include "packet_server.h"
#include "reaped_threads.h"
#include "record_file.h"
#include "shared_pipe.h"

namespace velrun_test_host {

class ServicePipe : public Network::PipeHandler {
 public:
  // Throws what CreatePipeListener throws. A multiplexed pipe reads the token-kind byte when the
  // client's version is above 2, whatever `version` says.
  ServicePipe(const std::string& name, uint16_t version, std::string record_path, PacketServer* packets,
              bool multiplexed = false);
  ~ServicePipe() override;

  void OnConnected(std::unique_ptr<Network::Pipe> pipe) override;
  void OnError(const Common::Error& error) override;

 private:
  struct Multiplexer;

  void Serve(std::shared_ptr<Network::Pipe> pipe);
  void ServeChannels(std::shared_ptr<Network::Pipe> pipe, const LinkInfo& info);
  void Record(const std::string& line);
  void Forget(const void* multiplexer);

  const uint16_t version_;
  const bool multiplexed_;
  RecordFile record_;
  PacketServer* packets_;
  std::unique_ptr<Network::PipeListener> listener_;
  std::mutex mutex_;
  ServedPipes pipes_;
  ReapedThreads workers_;
  // By session; one goes when its session ended.
  std::map<const void*, std::shared_ptr<Multiplexer>> multiplexers_;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_SERVICE_PIPE_H_
