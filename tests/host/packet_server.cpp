#include "packet_server.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "binding/conversation_impl.h"
#include "common/text.h"
#include "communication/errors.h"
#include "communication/message_factory.h"
#include "connectivity/stream_socket_connection.h"
#include "loopback.h"
#include "network/interruptible_socket.h"
#include "network/io_wait.h"
#include "network/wire.h"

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

}  // namespace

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
