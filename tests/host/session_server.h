// The test host's session listener: an accept loop on 127.0.0.1 whose connections carry sessions.
// A channel whose open data names a served family (component pairs, the first 35 or 46) carries a
// connection of the packet service (SetPackets). Every other channel is echoed by a channel worker:
// a worker whose channel ended waits for the next one, so that a channel opens without a new thread
// when one is idle, and ends once it waited kIdleWorkerWait for none. A session holds at most
// kMaxSessionChannels channels at once; one more is closed at once. An ended session is let go.
// Handshake threads and channel workers together are at most kMaxThreads: past it an accepted
// connection that needs a handshake is closed at once, and a channel waits for a worker. When the
// last of them ends, the host gives its free memory back to the system.
// A channel opened with the data
// "back" also makes the host open a channel back to the client (open data "from host") and write
// "hello" on it before closing it. With TLS settings every accepted connection first runs the TLS
// server handshake (on a thread of its own) and the session goes over the TLS stream. With an agent
// every accepted connection first runs the agent's handshake and logon (on a thread of its own),
// which starts TLS as the client's negotiation decides.
#ifndef VELRUN_TESTS_HOST_SESSION_SERVER_H_
#define VELRUN_TESTS_HOST_SESSION_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent_server.h"
#include "packet_server.h"
#include "reaped_threads.h"
#include "network/session.h"
#include "network/ssl/ssl.h"

namespace velrun_test_host {

constexpr size_t kMaxSessionChannels = 256;
constexpr std::chrono::milliseconds kIdleWorkerWait{2000};
// Room for one session's full set of channels and some handshakes beside them.
constexpr size_t kMaxThreads = kMaxSessionChannels + 64;

class SessionServer : public Network::Session::OnChannelCallback {
 public:
  // `tls`: the server settings of each connection, or null for plain TCP.
  explicit SessionServer(std::unique_ptr<Network::SSLClientSettings> tls = nullptr, AgentServer* agent = nullptr);
  // Stops accepting, closes every session and waits for every thread.
  ~SessionServer() override;

  // Listens on 127.0.0.1:`port` (0: any free port) and starts accepting. The port, or -errno.
  int Listen(uint16_t port);

  // Starts a session over a stream that another listener accepted (the agent pipe).
  void StartSession(std::unique_ptr<Network::StreamSocket> carrier);
  // Before listening; not owned. Without it every channel is echoed.
  void SetPackets(PacketServer* packets) { packets_ = packets; }
  // Runs `work` on a worker thread, joined once it ended (and by the destructor).
  void RunWorker(std::function<void()> work);
  // The sessions and threads alive, for the host's tests.
  size_t SessionCount();

  void OnChannel(Network::Session* session, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t* data,
                 size_t length) override;

 private:
  class Status;
  void AcceptLoop();
  void Handshake(int client, int watch);
  // Lets an ended session go.
  void Forget(Network::Session* session);
  // Hands `work` to an idle channel worker, or to a new one when none is idle.
  void ServeChannel(std::function<void()> work);
  void ChannelWorker();
  // Takes a place among the kMaxThreads (false when none is left), and gives it back.
  bool TakeThread();
  void ReleaseThread();
  // Undoes a handshake whose thread could not start (mutex_ held).
  void DropHandshake(int client, int watch);

  std::unique_ptr<Network::SSLClientSettings> tls_;
  AgentServer* agent_;
  PacketServer* packets_ = nullptr;
  int listener_ = -1;
  int stop_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::map<Network::Session*, std::shared_ptr<Network::Session>> sessions_;
  std::map<const void*, size_t> echoed_;  // echoed channels by session
  // Channels waiting for a worker, and the workers waiting for a channel.
  std::deque<std::function<void()>> channels_;
  size_t idle_workers_ = 0;
  size_t threads_ = 0;  // handshake threads and channel workers
  std::condition_variable channel_ready_;
  // Duplicates of the sockets whose handshakes run, to break them off when stopping.
  std::vector<int> handshakes_;
  bool stopping_ = false;
  ReapedThreads workers_;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_SESSION_SERVER_H_
