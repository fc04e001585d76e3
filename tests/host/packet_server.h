// The test host's packet roads: on each stream it is given (an accepted `--packet-port`
// connection, or its pipe after the mode byte 'p') it runs a connection and a conversation whose
// handler serves the probe component 9001 by method id:
//   1 echo: replies with the request body
//   2 slow echo: the same after 300 ms (from another thread)
//   3 large: replies with 1 MiB of bytes 0x5A
//   4 silent: never replies
//   5, 6: writes a ClientInfo announcing versions 1..3 (5) or 1..1 (6), never replies
//   7: writes a packet with a bad header (the peer then closes the link)
//   8 report: replies with the text "cancels=M:T,...;closes=N" of what it recorded
//   9 call back: the request's "text" is "COMPONENT METHOD VERSION HEX"; the host sends a request
//     of those ids and version with the argument packet HEX on the same conversation (as a request
//     script: the parameters header and an empty map go in front), then replies with nothing
//   10 calls: replies with a line "reply CODE BODY" per reply its call-backs got (CODE in hex)
// Close notices are answered; cancels are recorded.
#ifndef VELRUN_TESTS_HOST_PACKET_SERVER_H_
#define VELRUN_TESTS_HOST_PACKET_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "network/stream_socket.h"

namespace velrun_test_host {

constexpr uint32_t kProbeComponent = 9001;

class PacketServer {
 public:
  PacketServer();
  // Stops accepting, ends every link and waits for every thread.
  ~PacketServer();
  // Listens on 127.0.0.1:`port` (0: any free port) and starts accepting. The port, or -errno.
  int Listen(uint16_t port);
  // Writes bytes on the stream beside the connection, for the host's hand-written packets.
  using RawWriter = std::function<bool(const void* data, size_t size)>;

  // Serves one stream.
  void Serve(std::unique_ptr<Network::StreamSocket> stream, RawWriter raw);

  struct Link;
  struct CallRecorder;

 private:
  void AcceptLoop();

  int listener_ = -1;
  int stop_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Link>> links_;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_PACKET_SERVER_H_
