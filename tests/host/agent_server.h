// The test host's agent: the connection handshake and logon that a client runs before its session
// (encryption options, SSL options with the TLS server role, logon with the server authentication
// handlers, the computer-information query), and the discovery answer it builds. What it answers is
// read from the settings file at every connection, so a test can change it between connects; what
// it receives is appended to the record file. See docs/test_host.md for both formats.
#ifndef VELRUN_TESTS_HOST_AGENT_SERVER_H_
#define VELRUN_TESTS_HOST_AGENT_SERVER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/pipe.h"
#include "network/ssl/ssl.h"
#include "network/stream_socket.h"
#include "record_file.h"

namespace velrun_test_host {

class AgentServer {
 public:
  // `tls`: the server's certificate settings (--tls), or null.
  AgentServer(std::string settings_path, std::string record_path, const Network::SSLClientSettings* tls);

  // Runs the handshake and the logon on `stream`; the stream that carries the session afterwards, or
  // null when the client went away or the logon failed. `peer`: the kernel's record of a pipe client.
  std::unique_ptr<Network::StreamSocket> Serve(std::unique_ptr<Network::StreamSocket> stream,
                                               const Network::PeerIdentity* peer);

  // The discovery answer of the settings, with `tcp_port`; empty when `filter` (not 0) is not served.
  std::vector<uint8_t> DiscoveryAnswer(uint16_t filter);
  void SetTcpPort(uint16_t port) { tcp_port_ = port; }

  // Appends one line to the record file.
  void Record(const std::string& line);

 private:
  std::string settings_path_;
  std::string record_path_;
  RecordFile record_{record_path_};
  const Network::SSLClientSettings* tls_;
  std::atomic<uint16_t> tcp_port_{0};
  std::atomic<uint32_t> logons_{0};
  std::mutex record_mutex_;
  int64_t settings_written_ = -1;  // the settings file's modification time the logon count belongs to, in ns
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_AGENT_SERVER_H_
