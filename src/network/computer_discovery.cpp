#include "network/computer_discovery.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "network/agent_messages.h"
#include "network/computer_browser.h"
#include "network/opening.h"
#include "network/tcp_socket.h"
#include "network/wire.h"

namespace {

// Past this many computers, an answer nobody asked for (no look-up waits for its sender, whose
// address is not known yet) makes no new record.
constexpr size_t kMaxUnsolicitedComputers = 1024;
constexpr int32_t kDiscoveryTraceModule = 3;

bool SameHost(const Network::SocketAddress& a, const Network::SocketAddress& b) {
  return Network::SocketAddress::Compare(a, b) == 0;
}

void RemoveAddress(std::vector<Network::SocketAddress>& list, const Network::SocketAddress& address) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (SameHost(*it, address)) {
      list.erase(it);
      return;
    }
  }
}

}  // namespace

bool ComputerRecordLess::operator()(const ComputerIdentifierPrivateData* a,
                                    const ComputerIdentifierPrivateData* b) const {
  if (a->host_name != b->host_name) return a->host_name < b->host_name;
  return a->answer_word < b->answer_word;
}

// A discovery socket: hands each datagram to the engine.
class ComputerBrowserPrivateData::UdpSocket : public Network::UDPSocket {
 public:
  explicit UdpSocket(ComputerBrowserPrivateData* owner) : owner_(owner) {}
  uint32_t GetEventMask() override { return Network::kEventRead; }
  void OnDatagram(const uint8_t* data, size_t length, const Network::SocketAddress& sender) override {
    owner_->OnPacket(data, length, sender);
  }

 private:
  ComputerBrowserPrivateData* owner_;
};

// The kernel's notices of address changes (a netlink route socket).
class ComputerBrowserPrivateData::AddressListSocket : public Network::Socket {
 public:
  explicit AddressListSocket(ComputerBrowserPrivateData* owner) : owner_(owner) {
    handle_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (handle_ == -1) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) Close();
  }
  uint32_t GetEventMask() override { return Network::kEventRead; }
  void OnNetworkEvents(uint32_t) override {
    uint8_t buffer[8192];
    bool changed = false;
    while (::recv(handle_, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) changed = true;
    if (changed) owner_->OnAddressListChange();
  }

 private:
  ComputerBrowserPrivateData* owner_;
};

ComputerBrowserPrivateData::ComputerBrowserPrivateData(const ComputerBrowserConfig& config)
    : ComputerBrowserConfig(config) {
  StartSockets();
}

ComputerBrowserPrivateData::ComputerBrowserPrivateData() {
  for (int i = 0; i < 2; ++i) sockets_.push_back(std::make_unique<UdpSocket>(this));
}

ComputerBrowserPrivateData::~ComputerBrowserPrivateData() {
  Pause();
  RemoveAll();
  StopNotificationThread();
  std::set<ComputerIdentifierPrivateData*, ComputerRecordLess> computers;
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    computers.swap(computers_);
    for (ComputerIdentifierPrivateData* record : computers) record->owner = nullptr;
    addresses_.clear();
  }
  for (ComputerIdentifierPrivateData* record : computers) record->Release();
}

void ComputerBrowserPrivateData::Release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void ComputerBrowserPrivateData::StartSockets() {
  const bool active = client_udp_port != 0xFFFFFFFFu;
  if (active) {
    auto watcher = std::make_unique<AddressListSocket>(this);
    if (watcher->GetHandle() != -1) {
      address_list_ = std::move(watcher);
      Add(address_list_.get());
    }
    EnumerateInterfaces(interfaces_, 0);
  }
  size_t count = 2;
  for (const InterfaceRecord& record : interfaces_) count += record.addresses.size();
  for (size_t i = 0; i < count; ++i) sockets_.push_back(std::make_unique<UdpSocket>(this));
  if (active) {
    Pause();
    BindAndJoin();
    Resume();
  }
}

void ComputerBrowserPrivateData::BindAndJoin() {
  const uint32_t port = client_udp_port;
  for (int family : {AF_INET6, AF_INET}) {
    if (port != 0 && BindFamily(family, port))
      JoinGroups(family);
    else
      BindFamily(family, 0);
  }
}

bool ComputerBrowserPrivateData::BindFamily(int family, uint32_t port) {
  UdpSocket* any = sockets_[family == AF_INET6 ? 0 : 1].get();
  const uint16_t wanted = static_cast<uint16_t>(port);
  const Network::SocketAddress bind_to =
      family == AF_INET6 ? Network::SocketAddress::AnyIPv6(wanted) : Network::SocketAddress::AnyIPv4(wanted);
  if (!any->Open(bind_to, false)) return false;
  Add(any);
  const uint16_t interface_port = wanted != 0 ? wanted : Network::SocketAddress::Local(any->GetHandle()).GetPort();
  size_t k = 2;
  for (const InterfaceRecord& record : interfaces_) {
    for (const InterfaceAddress& entry : record.addresses) {
      UdpSocket* socket = sockets_[k++].get();
      if (entry.address.Family() != family) continue;
      Network::SocketAddress local = entry.address;
      local.SetPort(interface_port);
      if (socket->Open(local, true)) Add(socket);
    }
  }
  return true;
}

void ComputerBrowserPrivateData::JoinGroups(int family) {
  for (const MulticastGroup& group : multicast_groups) {
    if (group.address.Family() != family) continue;
    bool joined = false;
    size_t k = 2;
    for (const InterfaceRecord& record : interfaces_) {
      for (const InterfaceAddress& entry : record.addresses) {
        UdpSocket* socket = sockets_[k++].get();
        if (entry.address.Family() != family || socket->GetHandle() == -1) continue;
        if (family == AF_INET6) {
          if (record.ipv6_index != 0 && socket->SetMembership6(group.address, record.ipv6_index, true)) joined = true;
        } else if (socket->SetMembership(group.address, entry.address, true)) {
          joined = true;
        }
      }
    }
    if (joined) continue;
    if (family == AF_INET6)
      sockets_[0]->SetMembership6(group.address, 0, true);
    else
      sockets_[1]->SetMembership(group.address, Network::SocketAddress::AnyIPv4(0), true);
  }
}

void ComputerBrowserPrivateData::OnAddressListChange() {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  std::vector<InterfaceRecord> interfaces;
  EnumerateInterfaces(interfaces, 0);
  interfaces_.swap(interfaces);
  for (const auto& socket : sockets_) Remove(socket.get());
  std::vector<std::unique_ptr<UdpSocket>> fresh;
  size_t count = 2;
  for (const InterfaceRecord& record : interfaces_) count += record.addresses.size();
  for (size_t i = 0; i < count; ++i) fresh.push_back(std::make_unique<UdpSocket>(this));
  sockets_.swap(fresh);
  BindAndJoin();
}

void ComputerBrowserPrivateData::OnPacket(const uint8_t* data, size_t length, const Network::SocketAddress& from) {
  // An IPv4 peer seen through IPv6 ("::ffff:a.b.c.d") is that IPv4 address.
  Network::SocketAddress sender = from;
  from.ToIPv4(sender);
  const int family = sender.Family();
  if ((family != AF_INET && family != AF_INET6) || sender.GetPort() != server_udp_port) return;
  DiscoveryAnswer answer;
  if (!ParseDiscoveryAnswer(data, length, answer)) return;
  Accept(answer, sender, false, nullptr);
}

void ComputerBrowserPrivateData::DropIfUnused(ComputerIdentifierPrivateData* record) {
  if (!record->addresses.empty() || record->IsHeldElsewhere()) return;
  auto found = computers_.find(record);
  if (found == computers_.end() || *found != record) return;
  computers_.erase(found);
  record->owner = nullptr;
  record->Release();
}

void ComputerBrowserPrivateData::Accept(const DiscoveryAnswer& answer, const Network::SocketAddress& sender,
                                        bool from_tcp, const char* host, ComputerIdentifierPrivateData** accepted) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  if (query_filter_ != 0 && !answer.Serves(query_filter_)) return;
  bool solicited = from_tcp || addresses_.count(sender) != 0;
  if (!solicited) {
    std::lock_guard<std::mutex> pending(pending_mutex_);
    solicited = pending_.count(Network::WithoutPort(sender)) != 0;
  }
  ComputerIdentifierPrivateData* fresh = new ComputerIdentifierPrivateData();
  fresh->owner = this;
  fresh->encryption = encryption;
  fresh->session_status_callback = session_status_callback;
  fresh->session_status_parameter = session_status_parameter;
  fresh->service_class = service_class;
  fresh->reported_name = answer.name;
  fresh->host_name = from_tcp && host != nullptr ? Common::WidenBytes(host) : answer.name;
  fresh->answer_word = answer.word;
  if (!solicited && computers_.size() >= kMaxUnsolicitedComputers && computers_.count(fresh) == 0) {
    // Answers nobody asked for make records only up to the cap: forged ones cannot grow the process.
    fresh->Release();
    if (!capped_traced_.exchange(true)) {
      Common::TraceMessage(1, kDiscoveryTraceModule, 0,
                           Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::NetworkDiscoveryRecordsCapped),
                                              static_cast<unsigned>(kMaxUnsolicitedComputers))
                               .c_str());
    }
    return;
  }
  auto inserted = computers_.insert(fresh);
  ComputerIdentifierPrivateData* record = *inserted.first;
  if (!inserted.second) fresh->Release();
  // A record whose address moved on to another and that nobody holds goes.
  ComputerIdentifierPrivateData* left = nullptr;

  Network::SocketAddress stored = sender;
  stored.SetPort(answer.tcp_port);
  bool append = true;
  auto found = addresses_.find(sender);
  if (found != addresses_.end()) {
    ComputerIdentifierPrivateData* previous = found->second;
    if (!from_tcp) {
      if (previous == record) {
        append = false;
      } else {
        RemoveAddress(previous->addresses, sender);
        found->second = record;
        left = previous;
      }
    } else {
      const bool last_equal = !previous->addresses.empty() && SameHost(previous->addresses.back(), sender);
      if (previous == record && last_equal) {
        append = false;
      } else {
        if (!last_equal) RemoveAddress(previous->addresses, sender);
        found->second = record;
        if (previous != record) left = previous;
      }
    }
  } else {
    addresses_.emplace(sender, record);
  }
  if (append) {
    record->addresses.push_back(stored);
    std::lock_guard<std::mutex> pending(pending_mutex_);
    auto waiting = pending_.find(Network::WithoutPort(sender));
    if (waiting != pending_.end()) {
      waiting->second.answered = true;
      pending_signal_.notify_all();
    }
  }
  record->peer_flags = answer.flags;
  record->components.clear();
  for (const DiscoveryComponent& entry : answer.components)
    record->components[entry.id] = ComponentEntry{entry.min_version, entry.max_version, entry.process_group};
  if (answer.version == 1) std::copy(answer.system_bytes, answer.system_bytes + 3, record->system_bytes);
  if (accepted != nullptr) {
    record->AddRef();
    *accepted = record;
  }
  if (left != nullptr) DropIfUnused(left);
  Notify();
}

void ComputerBrowserPrivateData::SendQuery(const Network::SocketAddress& address) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  if (addresses_.count(address) != 0) return;
  const int family = address.Family();
  if (family != AF_INET && family != AF_INET6) return;
  uint8_t query[kDiscoveryQuerySize];
  MakeDiscoveryQuery(query_filter_, query);
  sockets_[family == AF_INET ? 1 : 0]->SendTo(query, sizeof(query), address);
}

ComputerIdentifierPrivateData* ComputerBrowserPrivateData::FindKnownComputer(const Network::SocketAddress& address) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  auto found = addresses_.find(address);
  if (found == addresses_.end()) return nullptr;
  found->second->AddRef();
  return found->second;
}

Network::SocketAddress ComputerBrowserPrivateData::ReachedAddress(const ComputerIdentifierPrivateData& record,
                                                                  const Network::SocketAddress& looked_up, bool named) {
  if (named) return looked_up;
  for (const Network::SocketAddress& known : record.addresses) {
    if (SameHost(known, looked_up)) return known;
  }
  return Network::SocketAddress();
}

ComputerIdentifierPrivateData* ComputerBrowserPrivateData::LookUpComputer(const Network::SocketAddress& address,
                                                                         const char* host,
                                                                         Network::SocketAddress* reached) {
  if (reached != nullptr) *reached = Network::SocketAddress();
  if (address.IsEmpty()) return nullptr;
  Network::SocketAddress target = address;
  address.ToIPv4(target);  // "::ffff:a.b.c.d" is that IPv4 address
  const Network::SocketAddress named = target;
  const bool port_named = target.GetPort() != 0;
  // The record found for this look-up, and where its connects go.
  auto found = [&](ComputerIdentifierPrivateData* record) {
    if (record != nullptr && reached != nullptr) {
      Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
      *reached = ReachedAddress(*record, named, port_named);
    }
    return record;
  };
  if (server_udp_port != 0) {
    target.SetPort(static_cast<uint16_t>(server_udp_port));
    if (ComputerIdentifierPrivateData* known = FindKnownComputer(target)) return found(known);
    const Network::SocketAddress key = Network::WithoutPort(target);
    {
      std::lock_guard<std::mutex> hold(pending_mutex_);
      ++pending_[key].waiters;
    }
    // The opening's cancel (Ctrl-C) ends the wait for an answer too. Its callback runs under the
    // cancel's own lock, so the flag is not read through the cancel while pending_mutex_ is held.
    Network::OpeningScope opening("the computer's look-up");
    const std::shared_ptr<Network::OpenCancel> cancel = Network::CurrentOpenCancel();
    bool cancelled = false;  // under pending_mutex_
    const int callback = cancel == nullptr ? 0 : cancel->AddCallback([this, &cancelled] {
      {
        std::lock_guard<std::mutex> hold(pending_mutex_);
        cancelled = true;
      }
      pending_signal_.notify_all();
    });
    for (int round = 0; round < 2; ++round) {
      {
        std::lock_guard<std::mutex> hold(pending_mutex_);
        if (cancelled) break;
      }
      Pause();
      SendQuery(target);
      Resume();
      std::unique_lock<std::mutex> hold(pending_mutex_);
      if (pending_signal_.wait_for(hold, std::chrono::milliseconds(kLookUpWaitMs),
                                   [&] { return pending_[key].answered || cancelled; }))
        break;
    }
    if (cancel != nullptr) cancel->RemoveCallback(callback);
    {
      std::lock_guard<std::mutex> hold(pending_mutex_);
      if (cancelled && !pending_[key].answered) Network::NoteOpeningCancelled();
      auto entry = pending_.find(key);
      if (entry != pending_.end() && --entry->second.waiters == 0) pending_.erase(entry);
    }
    return found(FindKnownComputer(target));
  }
  if (target.GetPort() == 0) target.SetPort(static_cast<uint16_t>(server_tcp_port));
  // The query's connect and reply wait at most the open wait each.
  Network::OpeningScope opening("the computer's look-up");
  Network::Connection connection(std::make_unique<Network::TCPSocket>(target, 0));
  if (connection.GetStream()->GetSocket()->GetHandle() == -1 || !connection.SetNoDelay(true)) return nullptr;
  std::vector<uint8_t> body(2 + kDiscoveryQuerySize);
  Network::StoreLE16(body.data(), static_cast<uint16_t>(kDiscoveryQuerySize));
  MakeDiscoveryQuery(query_filter_, body.data() + 2);
  std::vector<uint8_t> reply;
  uint8_t known = 0;
  const uint8_t* answer_bytes = nullptr;
  size_t answer_size = 0;
  DiscoveryAnswer answer;
  if (SendAgentMessage(connection, kComputerInfoQuery, body) &&
      ReceiveAgentMessage(connection, kComputerInfoQuery, reply) &&
      ParseComputerInfoReply(reply.data(), reply.size(), known, answer_bytes, answer_size) && known != 0 &&
      ParseDiscoveryAnswer(answer_bytes, answer_size, answer)) {
    // The record this answer went to, even when another port of the host answered as another
    // computer meanwhile; its connects go to the agent port the answer gave.
    ComputerIdentifierPrivateData* record = nullptr;
    Accept(answer, target, true, host, &record);
    if (record != nullptr) {
      if (reached != nullptr) {
        *reached = target;
        reached->SetPort(answer.tcp_port);
      }
      return record;
    }
  }
  return found(FindKnownComputer(target));
}

ComputerIdentifier* ComputerBrowserPrivateData::FindComputerByAddress(const Network::SocketAddress& address) {
  Network::SocketAddress reached;
  ComputerIdentifierPrivateData* record = LookUpComputer(address, nullptr, &reached);
  if (record == nullptr) return nullptr;
  ComputerIdentifier* identifier = new (std::nothrow) ComputerIdentifier(record, reached);
  record->Release();
  return identifier;
}

ComputerIdentifier* ComputerBrowserPrivateData::FindComputerByName(const char* host, uint16_t port) {
  if (host == nullptr) return nullptr;
  Network::SocketAddress address = Network::SocketAddress::ResolveFirst(host);
  if (address.IsEmpty()) return nullptr;
  if (port != 0) address.SetPort(port);
  Network::SocketAddress reached;
  ComputerIdentifierPrivateData* record = LookUpComputer(address, host, &reached);
  if (record == nullptr) return nullptr;
  ComputerIdentifier* identifier = new (std::nothrow) ComputerIdentifier(record, reached);
  record->Release();
  return identifier;
}

void ComputerBrowserPrivateData::SetComponentFilter(uint16_t component) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  query_filter_ = component;
}

void ComputerBrowserPrivateData::Adopt(ComputerIdentifierPrivateData* record) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  if (record->owner != nullptr) return;
  record->owner = this;
  if (computers_.insert(record).second) record->AddRef();
}

ComputerIdentifierPrivateData* ComputerBrowserPrivateData::NextWithAddress(const ComputerIdentifierPrivateData* after) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  auto it = after == nullptr ? computers_.begin()
                             : computers_.upper_bound(const_cast<ComputerIdentifierPrivateData*>(after));
  for (; it != computers_.end(); ++it) {
    if (!(*it)->addresses.empty()) return *it;
  }
  return nullptr;
}

bool ComputerBrowserPrivateData::Contains(const ComputerIdentifierPrivateData* record) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  auto found = computers_.find(const_cast<ComputerIdentifierPrivateData*>(record));
  return found != computers_.end() && *found == record;
}

void ComputerBrowserPrivateData::SetTarget(ComputerBrowser* browser, change_handler* target) {
  bool stop = false;
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    if (target != nullptr) {
      if (browser->target_ == nullptr) ++observer_count_;
      target->add_ref();
      if (browser->target_ != nullptr) browser->target_->release();
      browser->target_ = target;
      if (!browser->linked_) {
        observers_.push_back(browser);
        browser->linked_ = true;
      }
      return;
    }
    if (browser->target_ == nullptr) return;
    browser->target_->release();
    browser->target_ = nullptr;
    observers_.remove(browser);
    pending_notifications_.remove(browser);
    browser->linked_ = false;
    stop = --observer_count_ == 0;
  }
  if (stop) StopNotificationThread();
}

void ComputerBrowserPrivateData::Rearm(ComputerBrowser* browser) {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  if (browser->target_ != nullptr && !browser->linked_) {
    observers_.push_back(browser);
    browser->linked_ = true;
  }
}

void ComputerBrowserPrivateData::RearmCurrent() {
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  if (current_ != nullptr) Rearm(current_);
}

void ComputerBrowserPrivateData::Notify() {
  if (observers_.empty()) return;
  const bool was_empty = pending_notifications_.empty();
  pending_notifications_.splice(pending_notifications_.end(), observers_);
  if (!was_empty) return;
  std::lock_guard<std::mutex> hold(notify_mutex_);
  if (notifier_.joinable()) {
    wake_ = true;
    notify_signal_.notify_one();
    return;
  }
  stop_ = false;
  wake_ = false;
  notifier_ = std::thread([this] { NotificationLoop(); });
}

bool ComputerBrowserPrivateData::NotificationThreadRuns() {
  std::lock_guard<std::mutex> hold(notify_mutex_);
  return notifier_.joinable();
}

void ComputerBrowserPrivateData::NotificationLoop() {
  for (;;) {
    ComputerBrowser* browser = nullptr;
    change_handler* target = nullptr;
    {
      Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
      {
        std::lock_guard<std::mutex> flags(notify_mutex_);
        if (stop_) return;
      }
      if (!pending_notifications_.empty()) {
        browser = pending_notifications_.front();
        pending_notifications_.pop_front();
        browser->linked_ = false;
        current_ = browser;
        target = browser->target_;
        if (target != nullptr) target->add_ref();
      }
    }
    if (browser == nullptr) {
      std::unique_lock<std::mutex> hold(notify_mutex_);
      notify_signal_.wait(hold, [this] { return wake_ || stop_; });
      wake_ = false;
      continue;
    }
    // The call may drop the last browser; the engine stays alive until the loop is done with it.
    AddRef();
    if (target != nullptr) {
      ComputerBrowserForNotification directory(this);
      target->on_change(&directory);
      target->release();
    }
    bool stopping;
    {
      Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
      current_ = nullptr;
      std::lock_guard<std::mutex> flags(notify_mutex_);
      stopping = stop_;
    }
    Release();
    if (stopping) return;
  }
}

void ComputerBrowserPrivateData::StopNotificationThread() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> hold(notify_mutex_);
    if (!notifier_.joinable()) return;
    stop_ = true;
    notify_signal_.notify_one();
    ending.swap(notifier_);
  }
  // A target that clears the last target from the notification thread itself ends the loop there.
  if (ending.get_id() == std::this_thread::get_id())
    ending.detach();
  else
    ending.join();
}
