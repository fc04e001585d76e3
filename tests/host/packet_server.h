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
//   11 fail: replies with the error whose code is the request's "text" in hex (no body)
//   12 sleep: waits the request's "text" in milliseconds, then replies "slept"; a cancel of the
//      call ends the wait: the cancel is answered with success and the call with 0xAD0007
//   13 progress: reads the job id from the request's properties, sends the client two progress
//      reports (1 of 2, 2 of 2, message "step") and a callback {"job": id} for that job on the
//      same conversation, then replies with the job id it read
//   14 call: replies with the request's "text"
//   15 version: replies with the interface version the request carries, in decimal
// 12 to 15 answer as a typed call reads its reply: the reply element of the request's
// method, "result" (success), then "echo" holding the answer. A "text" that 9, 11 or 12 cannot read
// as their numbers gets the error 0x80070057.
// Close notices are answered; cancels are recorded (and answered only for a sleeping call).
//
// Requests for other components go to the services set with SetServices (none: echoed).
//
// Settings (SetSettingsFile), read as each connection starts; the one-shot lines apply to the next
// connection only and are taken out of the file:
//   clientinfo L H      the connection announces versions L..H in its ClientInfo
//   clientinfo none     the link closes before any ClientInfo
//   close-after N       the connection closes after it received N requests
// and one standing line, for every connection while it is in the file:
//   peer-version V      each connection is a peer of connectivity version V: its ClientInfo
//                       announces 1..V (V = 1: no versions at all, as such a peer writes it) and
//                       its conversation reads and writes at the lower of V and the client's
//                       highest version
#ifndef VELRUN_TESTS_HOST_PACKET_SERVER_H_
#define VELRUN_TESTS_HOST_PACKET_SERVER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/conversation.h"
#include "network/stream_socket.h"

namespace velrun_test_host {

constexpr uint32_t kProbeComponent = 9001;

// What the host knows of a link's peer.
struct LinkInfo {
  bool has_peer = false;  // the peer credentials of a local pipe are known
  uint32_t uid = 0;
  uint32_t gid = 0;
  // The client the link belongs to: a session's channels share their session; the links of a road
  // that cannot tell its clients apart (--packet-port, the pipes' single links) share the road.
  const void* client = nullptr;
};

// Serves the requests of the components other than the probe.
class Services {
 public:
  virtual ~Services() = default;
  // Runs on the link's reader thread; answers through `conversation.SendReply`, or later through
  // `live` (the link's conversation while it lives). `link` identifies the link until OnLinkEnd.
  virtual void OnRequest(Communication::Conversation& conversation, const uint64_t& id,
                         Communication::RequestMessage& request, const std::weak_ptr<Communication::Conversation>& live,
                         const LinkInfo& link) = 0;
  // The peer asks to cancel request `cancelled_id`: true when a service answered it (and the cancel).
  virtual bool OnCancel(Communication::Conversation&, uint64_t /*cancel_id*/, uint64_t /*cancelled_id*/,
                        const LinkInfo& /*link*/) {
    return false;
  }
  // The link's conversation was closed by the peer or the link ended.
  virtual void OnLinkEnd(const LinkInfo& /*link*/) {}
  // The last link of a client ended: what it opened goes.
  virtual void OnClientEnd(const void* /*client*/) {}
};

// A link goes once it ended: a thread of the server ends its work, and its stream and the
// duplicate of its socket are let go.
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
  // `cut` (may be null) ends the stream at once, for the link's own close.
  void Serve(std::unique_ptr<Network::StreamSocket> stream, RawWriter raw, const LinkInfo& info = LinkInfo(),
             std::function<void()> cut = nullptr);
  // Before serving starts; not owned.
  void SetServices(Services* services) { services_ = services; }
  void SetSettingsFile(const std::string& path) { settings_path_ = path; }
  // The links alive of `client`, and of every client.
  size_t ClientLinks(const void* client);
  size_t LinkCount();

  struct Link;
  struct CallRecorder;

  // The link ended (once it is stored, the first call only): it goes to the reaper, and a client
  // whose last link it was ends.
  void LinkEnded(Link* link);

 private:
  void AcceptLoop();
  void ReaperMain();
  // Counts a link of `client` less; the client when it has no link left. Under mutex_.
  const void* Release(const void* client);

  // The one-shot settings of the next connection, taken out of the settings file.
  struct NextSettings {
    int lowest = -1;  // -1: the connection's own ClientInfo; -2: none
    int highest = -1;
    int close_after = 0;
    int peer_version = 0;  // standing: every connection is a peer of this version (0: its own)
  };
  NextSettings TakeSettings();

  Services* services_ = nullptr;
  std::string settings_path_;
  std::mutex settings_mutex_;
  int listener_ = -1;
  int stop_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Link>> links_;
  std::vector<std::shared_ptr<Link>> ended_;  // for the reaper
  std::map<const void*, size_t> clients_;     // links alive by client
  std::condition_variable reap_;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_PACKET_SERVER_H_
