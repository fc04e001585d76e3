#include "packet_server.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "binding/conversation_impl.h"
#include "binding/job_impl.h"
#include "binding/job_request_impl.h"
#include "binding/request_body.h"
#include "binding/request_script.h"
#include "common/text.h"
#include "communication/errors.h"
#include "communication/message_factory.h"
#include "core/progress.h"
#include "core/progresses.h"
#include "core/progresses_stub.h"
#include "connectivity/client_info.h"
#include "connectivity/stream_socket_connection.h"
#include "loopback.h"
#include "network/interruptible_socket.h"
#include "network/io_wait.h"
#include "network/wire.h"
#include "serialization/xml_packet.h"

namespace velrun_test_host {
namespace {

// The cancels a link's record keeps (method 8 reports the rest as a count).
constexpr size_t kRecordedCancels = 1000;

// The probe's answer to a request whose text its method cannot read (E_INVALIDARG).
constexpr uint32_t kErrorBadProbeText = 0x80070057;

void WriteRaw(const PacketServer::RawWriter& write, uint8_t kind, const std::vector<uint8_t>& body,
              uint32_t version = 2) {
  std::vector<uint8_t> bytes(19 + body.size());
  Network::StoreLE32(bytes.data(), version);
  Network::StoreLE16(bytes.data() + 4, 0x5F3B);
  bytes[6] = kind;
  Network::StoreLE64(bytes.data() + 7, 0x7FFF);
  Network::StoreLE32(bytes.data() + 15, static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), bytes.begin() + 19);
  if (write) write(bytes.data(), bytes.size());
}

// A request of given ids and version with given argument bytes, sent as a request script.
class RawCall : public Binding::Request, public Binding::RequestScript {
 public:
  RawCall(uint32_t component, uint32_t method, uint64_t version, std::vector<uint8_t> arguments)
      : arguments_(std::move(arguments)) {
    descriptor_.ComponentId = component;
    descriptor_.MethodId = method;
    descriptor_.InterfaceName = "Progresses";
    descriptor_.MethodName = method == 1 ? "SetProgress" : "Callback";
    descriptor_.ClientVersion = version;
    descriptor_.SinceVersion = version;
    descriptor_.Version = version;
    caster_.Register(Common::InterfaceName<Binding::RequestScript>(), static_cast<Binding::RequestScript*>(this));
  }
  void* Find(const char* type_name) const override { return caster_.Find(type_name); }
  void SetProperty(const std::string&, const Common::WString&) override {}
  uint64_t GetInterfaceVersion() override { return descriptor_.Version; }
  uint32_t GetComponentId() override { return descriptor_.ComponentId; }
  uint32_t GetMethodId() override { return descriptor_.MethodId; }
  std::unique_ptr<Serialization::Deserializer> CreateParametersReader(uint64_t) override { return nullptr; }
  Binding::MethodDescriptor GetMethodDescriptor() override { return descriptor_; }
  Binding::ParametersMap GetProperties() override { return {}; }
  std::unique_ptr<Connectivity::Packet> GetBody() override {
    return std::make_unique<Connectivity::PacketData>(arguments_);
  }

 private:
  Common::DynamicCasterImpl caster_;
  Binding::MethodDescriptor descriptor_;
  std::vector<uint8_t> arguments_;
};

// What the host reads of a probe request: its element, its "text" argument and the job id its
// properties carry ("" without one).
struct ProbeCall {
  std::string element;
  std::string text;
  std::string job_id;
};

ProbeCall ReadProbeCall(Communication::RequestMessage& request) {
  Binding::ParametersMap parameters;
  std::unique_ptr<Connectivity::Packet> arguments;
  Binding::ReadRequestBody(request, parameters, arguments);
  ProbeCall call;
  auto found = parameters.find(Binding::kJobIdProperty);
  if (found != parameters.end()) call.job_id = Common::ToUtf8(found->second);
  auto reader = Serialization::XMLPacketDeserializer::Create(arguments->GetData(), arguments->GetSize(), 0);
  Serialization::EntryInfo element;
  reader->PeekNextEntry(element);
  call.element = element.name;
  reader->BeginEntry(element);
  reader->ReadString(Serialization::EntryInfo("text"), call.text);
  return call;
}

std::string ProbeText(Communication::RequestMessage& request) { return ReadProbeCall(request).text; }

// The reply a typed request of the probe reads: its reply element, "result" (success), "echo".
std::vector<uint8_t> TypedReplyBody(const ProbeCall& call, const std::string& echo) {
  std::string name = call.element;
  if (name.rfind("request_", 0) == 0) name = "reply_" + name.substr(8);
  auto serializer = Serialization::XMLPacketSerializer::Create(3, 0);
  const Serialization::EntryInfo reply(name);
  serializer->BeginEntry(reply);
  serializer->WriteError(Serialization::EntryInfo("result"), Common::Error());
  serializer->WriteString(Serialization::EntryInfo("echo"), echo);
  serializer->EndEntry(reply);
  std::vector<uint8_t> bytes;
  serializer->Finish(bytes);
  return bytes;
}

// Sends a typed request of the progress component on `target`; its reply is not waited for.
void SendToClient(Communication::Conversation& target, Binding::Request& request,
                  const std::shared_ptr<Communication::RequestHandler>& replies) {
  Binding::JobRequestImpl job(request);
  job.NegotiateVersion(1);
  target.SendRequest(job, replies, 0);
}

// Makes the connection the peer the settings describe. The ClientInfo it sends first announces
// other versions (`versionless`: none, as a peer of version 1 writes it), or is never sent and the
// link ends (`lowest` < 0). The client's ClientInfo, the first packet it reads, is read as a peer
// announcing at most `highest` would take it: the conversation then reads and writes requests at
// the lower of the two highest versions, never above what this side announced.
class ClientInfoRewriter : public Network::StreamSocket {
 public:
  ClientInfoRewriter(std::unique_ptr<Network::StreamSocket> stream, int lowest, int highest, bool versionless)
      : stream_(std::move(stream)), lowest_(lowest), highest_(highest), versionless_(versionless) {}

  bool SetNoDelay(bool on) override { return stream_->SetNoDelay(on); }
  bool SetKeepAlive() override { return stream_->SetKeepAlive(); }
  bool Send(const void* data1, uint32_t length1, const void* data2, uint32_t length2, const void* data3,
            uint32_t length3) override {
    if (!first_) return stream_->Send(data1, length1, data2, length2, data3, length3);
    first_ = false;
    if (lowest_ < 0) {
      // No ClientInfo at all: the peer sees the link end first.
      stream_->Shutdown();
      stream_->Interrupt();
      return false;
    }
    std::vector<uint8_t> bytes;
    for (auto [data, length] : {std::pair<const void*, uint32_t>{data1, length1}, {data2, length2}, {data3, length3}}) {
      if (data != nullptr) bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    }
    if (bytes.size() >= kHighestAt + 1) {
      if (versionless_) bytes[kFlagsAt] &= static_cast<uint8_t>(~Connectivity::kClientInfoVersionsValid);
      bytes[kHighestAt - 1] = static_cast<uint8_t>(lowest_);
      bytes[kHighestAt] = static_cast<uint8_t>(highest_);
    }
    return stream_->SendBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  uint32_t Receive(void* data1, uint32_t capacity1, void* data2, uint32_t capacity2, bool once) override {
    const uint32_t got = stream_->Receive(data1, capacity1, data2, capacity2, once);
    // The client's highest version, wherever the byte landed.
    if (received_ <= kHighestAt && kHighestAt < received_ + got) {
      const uint64_t at = kHighestAt - received_;
      uint8_t* byte = at < capacity1 ? static_cast<uint8_t*>(data1) + at : static_cast<uint8_t*>(data2) + (at - capacity1);
      if (*byte > highest_) *byte = static_cast<uint8_t>(highest_);
    }
    received_ += got;
    return got;
  }
  bool Interrupt() override { return stream_->Interrupt(); }
  void Shutdown() override { stream_->Shutdown(); }
  void Detach(std::vector<uint8_t>* description, Network::SocketDescriptorPtr* descriptor) override {
    stream_->Detach(description, descriptor);
  }
  Network::Socket* GetSocket() override { return stream_->GetSocket(); }
  uint8_t GetKind() override { return stream_->GetKind(); }

 private:
  // In a ClientInfo packet: the 19-byte packet header, then u32 size, flags, reserved, lowest, highest.
  static constexpr uint64_t kFlagsAt = 23;
  static constexpr uint64_t kHighestAt = 26;

  std::unique_ptr<Network::StreamSocket> stream_;
  bool first_ = true;
  uint64_t received_ = 0;
  const int lowest_;
  const int highest_;
  const bool versionless_;
};

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

// Records the replies to the calls the host made.
struct PacketServer::CallRecorder : public Communication::RequestHandler {
  void OnReply(Communication::Conversation&, const uint64_t&, Communication::ReplyMessage& reply) override {
    const Connectivity::Packet& body = reply.GetBody();
    char code[16];
    std::snprintf(code, sizeof code, "%X", reply.GetError().GetCode());
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back("reply " + std::string(code) + " " +
                    std::string(reinterpret_cast<const char*>(body.GetData()), body.GetSize()));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

struct PacketServer::Link : public Communication::ConversationHandler, public std::enable_shared_from_this<Link> {
  void Reply(Communication::Conversation& target, uint64_t id, const void* data, uint32_t size) {
    auto reply = Communication::MessageFactoryImpl().CreateReply(Common::Error(), data, size);
    target.SendReply(*reply, id);
  }

  void OnRequest(Communication::Conversation& target, const uint64_t& id, Communication::RequestMessage& request,
                 const uint64_t&) override {
    if (close_after > 0 && ++requests >= close_after) {
      // Ends the link from a thread of its own, never inside its reader's callback.
      std::lock_guard<std::mutex> hold(mutex);
      workers.emplace_back([this] {
        std::shared_ptr<Communication::Conversation> ending;
        {
          std::lock_guard<std::mutex> live(conversation_mutex);
          ending = std::move(conversation);
        }
        if (ending != nullptr) ending->SetHandler(nullptr);
        ending.reset();
        // The host's own writer may keep the socket open: the peer must see the end now.
        if (cut) cut();
        server->LinkEnded(this);
      });
      return;
    }
    if (services != nullptr && request.GetComponentId() != kProbeComponent) {
      services->OnRequest(target, id, request, Started(), info);
      return;
    }
    try {
      Probe(target, id, request);
    } catch (const std::logic_error& error) {
      // Probe text that is not what its method reads (std::stoi, std::stoul): an error reply.
      auto reply = Communication::MessageFactoryImpl().CreateReply(
          Common::Error::CreateWithAnsiText(0, kErrorBadProbeText, error.what()), nullptr, 0);
      target.SendReply(*reply, id);
    }
  }

  // Serves a request of the probe component by its method id.
  void Probe(Communication::Conversation& target, const uint64_t& id, Communication::RequestMessage& request) {
    const Connectivity::Packet& body = request.GetBody();
    const std::vector<uint8_t> bytes(body.GetData(), body.GetData() + body.GetSize());
    switch (request.GetMethodId()) {
      case 2: {
        std::lock_guard<std::mutex> hold(mutex);
        workers.emplace_back([this, id, bytes] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          if (auto target = Started()) Reply(*target, id, bytes.data(), static_cast<uint32_t>(bytes.size()));
        });
        return;
      }
      case 3: {
        const std::vector<uint8_t> large(1 << 20, 0x5A);
        Reply(target, id, large.data(), static_cast<uint32_t>(large.size()));
        return;
      }
      case 4:
        return;
      case 5:
        WriteRaw(raw, 5, {8, 0, 0, 0, 2, 0, 1, 3});
        return;
      case 6:
        WriteRaw(raw, 5, {8, 0, 0, 0, 2, 0, 1, 1});
        return;
      case 7:
        WriteRaw(raw, 1, {}, 3);
        return;
      case 9: {
        // "COMPONENT METHOD VERSION HEX": calls the client back on this conversation.
        std::istringstream words(ProbeText(request));
        uint32_t component = 0, method = 0;
        uint64_t version = 0;
        std::string hex;
        words >> component >> method >> version >> hex;
        RawCall call(component, method, version, FromHex(hex));
        target.SendRequest(call, calls, 0);
        Reply(target, id, nullptr, 0);
        return;
      }
      case 11: {
        const uint32_t code = static_cast<uint32_t>(std::stoul(ProbeText(request), nullptr, 16));
        auto reply = Communication::MessageFactoryImpl().CreateReply(
            Common::Error::CreateWithAnsiText(0, code, "probe failure"), nullptr, 0);
        target.SendReply(*reply, id);
        return;
      }
      case 12: {
        const ProbeCall call = ReadProbeCall(request);
        const int milliseconds = std::stoi(call.text);
        const std::vector<uint8_t> slept = TypedReplyBody(call, "slept");
        auto sleeper = std::make_shared<Sleeper>();
        std::lock_guard<std::mutex> hold(mutex);
        sleepers[id] = sleeper;
        workers.emplace_back([this, id, milliseconds, sleeper, slept] {
          bool cancelled = false;
          {
            std::unique_lock<std::mutex> wait(sleeper->mutex);
            cancelled = sleeper->wake.wait_for(wait, std::chrono::milliseconds(milliseconds),
                                               [&] { return sleeper->cancelled; });
          }
          {
            std::lock_guard<std::mutex> hold_sleepers(mutex);
            sleepers.erase(id);
          }
          const std::shared_ptr<Communication::Conversation> target = Started();
          if (target == nullptr) return;
          if (cancelled) {
            auto reply = Communication::MessageFactoryImpl().CreateReply(
                Common::Error::CreateWithAnsiText(0, 0xAD0007, "The request processing operation has been canceled."),
                nullptr, 0);
            target->SendReply(*reply, id);
          } else {
            Reply(*target, id, slept.data(), static_cast<uint32_t>(slept.size()));
          }
        });
        return;
      }
      case 14: {
        const ProbeCall call = ReadProbeCall(request);
        const std::vector<uint8_t> reply = TypedReplyBody(call, call.text);
        Reply(target, id, reply.data(), static_cast<uint32_t>(reply.size()));
        return;
      }
      case 15: {
        const std::vector<uint8_t> reply =
            TypedReplyBody(ReadProbeCall(request), std::to_string(request.GetInterfaceVersion()));
        Reply(target, id, reply.data(), static_cast<uint32_t>(reply.size()));
        return;
      }
      case 13: {
        const ProbeCall call = ReadProbeCall(request);
        const std::string& job = call.job_id;
        Common::Guid job_id;
        Common::GuidTemplate::Parse(job_id, job.c_str());
        for (uint32_t step = 1; step <= 2; ++step) {
          Core::Progress progress;
          progress.SetTotal(2);
          progress.SetCurrent(step);
          progress.SetMessage(u"step");
          std::unique_ptr<Binding::Request> report = Core::MakeSetProgressRequest(job_id, progress);
          SendToClient(target, *report, calls);
        }
        Core::CallbackArguments arguments{{"job", Common::FromUtf8(job)}};
        std::unique_ptr<Binding::Request> callback = Core::MakeCallbackRequest(job_id, arguments, callback_result);
        SendToClient(target, *callback, calls);
        const std::vector<uint8_t> reply = TypedReplyBody(call, job);
        Reply(target, id, reply.data(), static_cast<uint32_t>(reply.size()));
        return;
      }
      case 10: {
        std::string text;
        {
          std::lock_guard<std::mutex> hold(calls->mutex);
          for (const std::string& line : calls->lines) text += line + "\n";
        }
        Reply(target, id, text.data(), static_cast<uint32_t>(text.size()));
        return;
      }
      case 8: {
        std::string text = "cancels=";
        {
          std::lock_guard<std::mutex> hold(mutex);
          for (size_t i = 0; i < cancels.size(); ++i) {
            text += (i ? "," : "") + std::to_string(cancels[i].first) + ":" + std::to_string(cancels[i].second);
          }
          if (cancels_dropped != 0) text += ",+" + std::to_string(cancels_dropped);
          text += ";closes=" + std::to_string(closes);
        }
        Reply(target, id, text.data(), static_cast<uint32_t>(text.size()));
        return;
      }
      default:
        Reply(target, id, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return;
    }
  }
  void OnClosed(const Common::GuidTemplate&) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      ++closes;
    }
    if (services != nullptr) services->OnLinkEnd(info);
  }
  // The reader may deliver a cancel before Serve has stored the conversation, like a first request:
  // the answer waits for the store (a cancel left unanswered there while its call ended was lost).
  void OnCancel(const Common::GuidTemplate&, const uint64_t& cancel, const uint64_t& target) override {
    std::shared_ptr<Sleeper> sleeper;
    {
      std::lock_guard<std::mutex> hold(mutex);
      // The first ones are kept, the rest counted: a peer's cancels must not grow the host.
      if (cancels.size() < kRecordedCancels) cancels.emplace_back(cancel, target);
      else ++cancels_dropped;
    }
    if (services != nullptr) {
      if (auto answer = Started()) {
        if (services->OnCancel(*answer, cancel, target, info)) return;
      }
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      auto found = sleepers.find(target);
      if (found == sleepers.end()) return;
      sleeper = found->second;
    }
    // A sleeping call is ended: the cancel is answered first, then the call.
    if (auto answer = Started()) {
      auto reply = Communication::MessageFactoryImpl().CreateReply(Common::Error(), nullptr, 0);
      answer->SendReply(*reply, cancel);
    }
    std::lock_guard<std::mutex> wake(sleeper->mutex);
    sleeper->cancelled = true;
    sleeper->wake.notify_all();
  }
  // A closed link lets its conversation (and so its stream) go, then the link itself.
  void OnError(const Common::Error& error) override {
    if (error.GetCode() != Communication::kErrorDisconnected) return;
    // This callback keeps the link until it returns; a request another thread is serving still
    // runs in it, so the conversation goes in End, which waits for that callback.
    const std::shared_ptr<Link> keep = shared_from_this();
    if (services != nullptr) services->OnLinkEnd(info);
    {
      std::lock_guard<std::mutex> live(conversation_mutex);
      closed = std::move(conversation);
    }
    server->LinkEnded(this);
  }

  // The conversation once Serve has stored it (a first request, and a reply a worker sends for it
  // however soon, can come before), while the link lives. Sending happens outside the lock: a send
  // that finds the link closed reports it on the same thread, into OnError, which takes the lock.
  std::shared_ptr<Communication::Conversation> Started() {
    std::unique_lock<std::mutex> live(conversation_mutex);
    stored.wait(live, [this] { return started; });
    return conversation;
  }

  void End() {
    if (services != nullptr) services->OnLinkEnd(info);
    std::shared_ptr<Communication::Conversation> ending[2];
    {
      std::lock_guard<std::mutex> live(conversation_mutex);
      ending[0] = std::move(conversation);
      ending[1] = std::move(closed);
    }
    for (auto& held : ending) {
      if (held != nullptr) held->SetHandler(nullptr);
      held.reset();
    }
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(mutex);
      threads.swap(workers);
      for (auto& [call, sleeper] : sleepers) {
        std::lock_guard<std::mutex> wake(sleeper->mutex);
        sleeper->cancelled = true;
        sleeper->wake.notify_all();
      }
    }
    for (std::thread& thread : threads) thread.join();
  }

  struct Sleeper {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
  };

  PacketServer* server = nullptr;
  bool in_table = false;  // under the server's mutex_: Serve stored it
  bool ended = false;   // under the server's mutex_
  RawWriter raw;
  std::function<void()> cut;
  LinkInfo info;
  Services* services = nullptr;
  int close_after = 0;
  int requests = 0;  // on the reader thread only
  std::map<uint64_t, std::shared_ptr<Sleeper>> sleepers;
  Core::CallbackArguments callback_result;
  std::shared_ptr<CallRecorder> calls = std::make_shared<CallRecorder>();
  std::mutex conversation_mutex;
  std::condition_variable stored;
  bool started = false;  // Serve stored the conversation (or failed to make it)
  std::shared_ptr<Communication::Conversation> conversation;
  std::shared_ptr<Communication::Conversation> closed;  // its peer went; End lets it go
  std::mutex mutex;
  std::vector<std::thread> workers;
  std::vector<std::pair<uint64_t, uint64_t>> cancels;
  uint64_t cancels_dropped = 0;
  int closes = 0;
};

PacketServer::PacketServer() : stop_(Network::CreateInterruptDescriptor()), reaper_([this] { ReaperMain(); }) {}

PacketServer::~PacketServer() {
  Network::SignalInterruptDescriptor(stop_);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    reap_.notify_all();
  }
  reaper_.join();
  // Links that end while others are ended here join the table of the ended.
  for (;;) {
    std::vector<std::shared_ptr<Link>> links;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      links.swap(links_);
      for (auto& link : ended_) links.push_back(std::move(link));
      ended_.clear();
    }
    if (links.empty()) break;
    for (const auto& link : links) link->End();
  }
  if (listener_ != -1) ::close(listener_);
  ::close(stop_);
}

void PacketServer::ReaperMain() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_) {
    if (ended_.empty()) {
      reap_.wait(hold);
      continue;
    }
    std::vector<std::shared_ptr<Link>> ended;
    ended.swap(ended_);
    hold.unlock();
    // Its work ends (threads joined) and it goes with its stream.
    for (const auto& link : ended) link->End();
    ended.clear();
    hold.lock();
  }
}

const void* PacketServer::Release(const void* client) {
  if (client == nullptr) return nullptr;
  const auto found = clients_.find(client);
  if (found == clients_.end() || --found->second != 0) return nullptr;
  clients_.erase(found);
  return client;
}

void PacketServer::LinkEnded(Link* link) {
  const void* client = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (link->ended) return;
    link->ended = true;
    // Not yet stored: Serve hands it over as ended.
    if (!link->in_table) return;
    const auto found = std::find_if(links_.begin(), links_.end(), [link](const auto& held) { return held.get() == link; });
    if (found == links_.end()) return;
    ended_.push_back(std::move(*found));
    links_.erase(found);
    client = Release(link->info.client);
    reap_.notify_all();
  }
  if (client != nullptr && services_ != nullptr) services_->OnClientEnd(client);
}

size_t PacketServer::ClientLinks(const void* client) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = clients_.find(client);
  return found == clients_.end() ? 0 : found->second;
}

size_t PacketServer::LinkCount() {
  std::lock_guard<std::mutex> hold(mutex_);
  return links_.size();
}

int PacketServer::Listen(uint16_t port) {
  const int bound = BindLoopback(SOCK_STREAM, port, &listener_);
  if (bound < 0) return bound;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return bound;
}

void PacketServer::AcceptLoop() {
  while (WaitReadable(listener_, stop_)) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client == -1) continue;
    // The duplicate lives as long as the writer.
    auto raw = std::shared_ptr<int>(new int(::fcntl(client, F_DUPFD_CLOEXEC, 0)), [](int* fd) {
      if (*fd != -1) ::close(*fd);
      delete fd;
    });
    // The road cannot tell its clients apart: they are one.
    LinkInfo info;
    info.client = this;
    Serve(
        std::make_unique<Network::InterruptibleSocketImpl>(client),
        [raw](const void* data, size_t size) {
          return ::send(*raw, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
        },
        info, [raw] { ::shutdown(*raw, SHUT_RDWR); });
  }
}

PacketServer::NextSettings PacketServer::TakeSettings() {
  NextSettings next;
  if (settings_path_.empty()) return next;
  std::lock_guard<std::mutex> hold(settings_mutex_);
  std::ifstream in(settings_path_);
  std::string line, kept;
  bool taken = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name == "clientinfo") {
      taken = true;
      std::string lowest;
      words >> lowest;
      if (lowest == "none") {
        next.lowest = next.highest = -2;
      } else {
        next.lowest = std::stoi(lowest);
        words >> next.highest;
      }
    } else if (name == "close-after") {
      taken = true;
      words >> next.close_after;
    } else {
      // Standing lines stay for every later connection.
      if (name == "peer-version") words >> next.peer_version;
      kept += line + "\n";
    }
  }
  in.close();
  // Written again only when a one-shot line went: a link per call must not rewrite it each time.
  if (taken) std::ofstream(settings_path_, std::ios::trunc) << kept;
  return next;
}

void PacketServer::Serve(std::unique_ptr<Network::StreamSocket> stream, RawWriter raw, const LinkInfo& info,
                         std::function<void()> cut) {
  auto link = std::make_shared<Link>();
  link->server = this;
  link->raw = std::move(raw);
  link->cut = std::move(cut);
  link->info = info;
  link->services = services_;
  const NextSettings next = TakeSettings();
  link->close_after = next.close_after;
  if (next.lowest != -1) {
    stream = std::make_unique<ClientInfoRewriter>(std::move(stream), next.lowest, next.highest, false);
  } else if (next.peer_version > 0) {
    stream = std::make_unique<ClientInfoRewriter>(std::move(stream), 1, next.peer_version, next.peer_version == 1);
  }
  try {
    std::unique_ptr<Connectivity::Connection> connection;
    if (Common::Error error = Connectivity::CreateStreamSocketConnection(std::move(stream),
                                                                           Connectivity::ConnectionInfo(), connection)) {
      throw error;
    }
    std::unique_ptr<Communication::Conversation> conversation =
        Communication::ConversationFactoryImpl(2).Create(std::move(connection), link.get());
    {
      std::lock_guard<std::mutex> live(link->conversation_mutex);
      link->conversation = std::move(conversation);
      link->started = true;
      link->stored.notify_all();
    }
    const void* client = nullptr;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      link->in_table = true;
      if (link->info.client != nullptr) ++clients_[link->info.client];
      if (!link->ended) {
        links_.push_back(std::move(link));
        return;
      }
      // It ended before it was stored.
      client = Release(link->info.client);
      ended_.push_back(std::move(link));
      reap_.notify_all();
    }
    if (client != nullptr && services_ != nullptr) services_->OnClientEnd(client);
  } catch (const Common::Error& error) {
    {
      std::lock_guard<std::mutex> live(link->conversation_mutex);
      link->started = true;
      link->stored.notify_all();
    }
    std::fprintf(stderr, "velrun_test_host: %s\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());
  }
}

}  // namespace velrun_test_host
