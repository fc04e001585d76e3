// ComputerBrowserPrivateData: the discovery engine. It keeps the computers of the network that
// answered, learnt from discovery answers: UDP datagrams to its client port (and, with a client
// port configured, to the multicast groups it joins on every interface) and the answers to the
// queries a look-up sends (UDP to the server UDP port, else a type-3 message over TCP). It rebuilds
// its sockets when the machine's address list changes, and tells the browser directories that
// registered a target when an answer arrived, on a notification thread of its own.
//
// Engine state and every computer record are guarded by the network lock (NetworkLock); datagrams
// are handled on the multiplexer's thread, look-ups on the caller's thread.
#ifndef VELRUN_NETWORK_COMPUTER_DISCOVERY_H_
#define VELRUN_NETWORK_COMPUTER_DISCOVERY_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fs/file_object.h"
#include "network/browser_config.h"
#include "network/computer_identifier.h"
#include "network/discovery_answer.h"
#include "network/interfaces.h"
#include "network/multiplexer.h"
#include "network/socket.h"
#include "network/udp_socket.h"

class ComputerBrowser;

// Orders records by host name (exact), then by answer word.
struct ComputerRecordLess {
  bool operator()(const ComputerIdentifierPrivateData* a, const ComputerIdentifierPrivateData* b) const;
};

class ComputerBrowserPrivateData : public ComputerBrowserConfig, public Network::AsyncMultiplexer {
 public:
  // Wait of one look-up round, in milliseconds; a look-up makes two rounds.
  static constexpr uint32_t kLookUpWaitMs = 500;

  // An engine with `config`'s sockets (none when the client UDP port is 0xFFFFFFFF).
  explicit ComputerBrowserPrivateData(const ComputerBrowserConfig& config);
  // An engine with the default configuration and no sockets.
  ComputerBrowserPrivateData();

  void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
  // The last release destroys the engine.
  void Release();

  // The record that answers from `address` (one reference added), or null. `host` (may be null)
  // names the record a TCP answer creates. `reached` (may be null) receives where a connect to the
  // record goes for this look-up: the host looked up, at the port its TCP answer gave, else at the
  // port `address` names, else at the port the record holds for that host; empty when the record
  // holds no address of that host and no port was named (its first address then).
  ComputerIdentifierPrivateData* LookUpComputer(const Network::SocketAddress& address, const char* host,
                                                Network::SocketAddress* reached = nullptr);
  // New identifiers (owned by the caller) whose connects go where the look-up reached, or null.
  ComputerIdentifier* FindComputerByAddress(const Network::SocketAddress& address);
  ComputerIdentifier* FindComputerByName(const char* host, uint16_t port);
  // The record mapped to `address` (one reference added), or null; no network traffic.
  ComputerIdentifierPrivateData* FindKnownComputer(const Network::SocketAddress& address);
  // Sends the query to `address` unless it is mapped already.
  void SendQuery(const Network::SocketAddress& address);

  // A datagram arrived from `sender` (multiplexer thread).
  void OnPacket(const uint8_t* data, size_t length, const Network::SocketAddress& sender);
  // The machine's address list changed: the sockets are made again.
  void OnAddressListChange();

  // Answers that do not serve `component` (0: any) are dropped; the queries carry it.
  void SetComponentFilter(uint16_t component);

  // Makes `record` (without owner) a member of this engine's set.
  void Adopt(ComputerIdentifierPrivateData* record);

  // Under the network lock: the first record with an address after `after` (null: from the start)
  // in set order, or null. No reference is added.
  ComputerIdentifierPrivateData* NextWithAddress(const ComputerIdentifierPrivateData* after);
  bool Contains(const ComputerIdentifierPrivateData* record);

  // Observers: a browser's target (null clears it; takes a reference), re-arming.
  void SetTarget(ComputerBrowser* browser, change_handler* target);
  void Rearm(ComputerBrowser* browser);
  void RearmCurrent();

  size_t SocketCount() const { return sockets_.size(); }
  bool NotificationThreadRuns();

 private:
  class UdpSocket;
  class AddressListSocket;
  struct PendingLookUp {
    uint32_t waiters = 0;
    bool answered = false;
  };

  ~ComputerBrowserPrivateData() override;

  void StartSockets();
  // Opens, binds and joins the sockets for the current interface list.
  void BindAndJoin();
  bool BindFamily(int family, uint32_t port);
  void JoinGroups(int family);
  // Steps 2-7 of accepting an answer; `from_tcp` with the looked-up address and host text.
  // `accepted` (may be null) receives the record the answer went to, with one reference added.
  void Accept(const DiscoveryAnswer& answer, const Network::SocketAddress& sender, bool from_tcp, const char* host,
              ComputerIdentifierPrivateData** accepted = nullptr);
  // Under the network lock: where a look-up of `looked_up` (`named`: with a port the caller gave)
  // connects to `record`, as LookUpComputer's `reached`.
  static Network::SocketAddress ReachedAddress(const ComputerIdentifierPrivateData& record,
                                               const Network::SocketAddress& looked_up, bool named);
  // Under the network lock: lets go of `record` when it has no address left and nobody holds it.
  void DropIfUnused(ComputerIdentifierPrivateData* record);
  void Notify();
  void NotificationLoop();
  void StopNotificationThread();

  std::atomic<uint32_t> references_{1};
  std::vector<InterfaceRecord> interfaces_;
  std::unique_ptr<AddressListSocket> address_list_;
  std::vector<std::unique_ptr<UdpSocket>> sockets_;
  std::set<ComputerIdentifierPrivateData*, ComputerRecordLess> computers_;
  std::map<Network::SocketAddress, ComputerIdentifierPrivateData*, Network::SocketAddressLess> addresses_;
  std::map<Network::SocketAddress, PendingLookUp, Network::SocketAddressLess> pending_;
  std::mutex pending_mutex_;
  std::condition_variable pending_signal_;
  uint16_t query_filter_ = 0;
  std::atomic<bool> capped_traced_{false};

  // Browsers with a target, and those waiting to be told.
  std::list<ComputerBrowser*> observers_;
  std::list<ComputerBrowser*> pending_notifications_;
  uint32_t observer_count_ = 0;
  ComputerBrowser* current_ = nullptr;
  bool stop_ = false;  // under notify_mutex_
  bool wake_ = false;
  std::thread notifier_;
  std::mutex notify_mutex_;
  std::condition_variable notify_signal_;
};

#endif  // VELRUN_NETWORK_COMPUTER_DISCOVERY_H_
