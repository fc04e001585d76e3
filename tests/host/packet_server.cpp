#include "packet_server.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "binding/conversation_impl.h"
#include "binding/request_body.h"
#include "binding/request_script.h"
#include "common/text.h"
#include "communication/errors.h"
#include "communication/message_factory.h"
#include "connectivity/stream_socket_connection.h"
#include "loopback.h"
#include "network/interruptible_socket.h"
#include "network/io_wait.h"
#include "network/wire.h"
#include "serialization/xml_packet.h"

namespace velrun_test_host {
namespace {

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

// The "text" argument of a probe request.
std::string ProbeText(Communication::RequestMessage& request) {
  Binding::ParametersMap parameters;
  std::unique_ptr<Connectivity::Packet> arguments;
  Binding::ReadRequestBody(request, parameters, arguments);
  auto reader = Serialization::XMLPacketDeserializer::Create(arguments->GetData(), arguments->GetSize(), 0);
  Serialization::EntryInfo element;
  reader->PeekNextEntry(element);
  reader->BeginEntry(element);
  std::string text;
  reader->ReadString(Serialization::EntryInfo("text"), text);
  return text;
}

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

struct PacketServer::Link : public Communication::ConversationHandler {
  void Reply(Communication::Conversation& target, uint64_t id, const void* data, uint32_t size) {
    auto reply = Communication::MessageFactoryImpl().CreateReply(Common::Error(), data, size);
    target.SendReply(*reply, id);
  }

  void OnRequest(Communication::Conversation& target, const uint64_t& id, Communication::RequestMessage& request,
                 const uint64_t&) override {
    const Connectivity::Packet& body = request.GetBody();
    const std::vector<uint8_t> bytes(body.GetData(), body.GetData() + body.GetSize());
    switch (request.GetMethodId()) {
      case 2: {
        std::lock_guard<std::mutex> hold(mutex);
        workers.emplace_back([this, id, bytes] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          std::lock_guard<std::mutex> live(conversation_mutex);
          if (conversation != nullptr) Reply(*conversation, id, bytes.data(), static_cast<uint32_t>(bytes.size()));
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
    std::lock_guard<std::mutex> hold(mutex);
    ++closes;
  }
  void OnCancel(const Common::GuidTemplate&, const uint64_t& cancel, const uint64_t& target) override {
    std::lock_guard<std::mutex> hold(mutex);
    cancels.emplace_back(cancel, target);
  }
  // A closed link lets its conversation (and so its stream) go.
  void OnError(const Common::Error& error) override {
    if (error.GetCode() != Communication::kErrorDisconnected) return;
    std::unique_ptr<Communication::Conversation> ending;
    std::lock_guard<std::mutex> live(conversation_mutex);
    ending = std::move(conversation);
  }

  void End() {
    std::unique_ptr<Communication::Conversation> ending;
    {
      std::lock_guard<std::mutex> live(conversation_mutex);
      ending = std::move(conversation);
    }
    if (ending != nullptr) ending->SetHandler(nullptr);
    ending.reset();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(mutex);
      threads.swap(workers);
    }
    for (std::thread& thread : threads) thread.join();
  }

  RawWriter raw;
  std::shared_ptr<CallRecorder> calls = std::make_shared<CallRecorder>();
  std::mutex conversation_mutex;
  std::unique_ptr<Communication::Conversation> conversation;
  std::mutex mutex;
  std::vector<std::thread> workers;
  std::vector<std::pair<uint64_t, uint64_t>> cancels;
  int closes = 0;
};

PacketServer::PacketServer() : stop_(Network::CreateInterruptDescriptor()) {}

PacketServer::~PacketServer() {
  Network::SignalInterruptDescriptor(stop_);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    links.swap(links_);
  }
  for (const auto& link : links) link->End();
  if (listener_ != -1) ::close(listener_);
  ::close(stop_);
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
    Serve(std::make_unique<Network::InterruptibleSocketImpl>(client), [raw](const void* data, size_t size) {
      return ::send(*raw, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    });
  }
}

void PacketServer::Serve(std::unique_ptr<Network::StreamSocket> stream, RawWriter raw) {
  auto link = std::make_shared<Link>();
  link->raw = std::move(raw);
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
    }
    std::lock_guard<std::mutex> hold(mutex_);
    links_.push_back(std::move(link));
  } catch (const Common::Error& error) {
    std::fprintf(stderr, "velrun_test_host: %s\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());
  }
}

}  // namespace velrun_test_host
