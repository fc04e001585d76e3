#include "session_server.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/error.h"
#include "common/text.h"
#include "loopback.h"
#include "network/channel.h"
#include "network/interruptible_socket.h"
#include "network/io_wait.h"
#include "network/session_impl.h"

namespace velrun_test_host {

// Lets the server forget a session once it ended.
class SessionServer::Status : public Network::Session::StatusCallback {
 public:
  explicit Status(SessionServer* owner) : owner_(owner) {}
  void OnOpened(Network::Session*, const std::shared_ptr<Network::Session>&, uint32_t) override {}
  void OnClosed(Network::Session* session) override { owner_->Forget(session); }

 private:
  SessionServer* const owner_;
};

SessionServer::SessionServer(std::unique_ptr<Network::SSLClientSettings> tls, AgentServer* agent)
    : tls_(std::move(tls)), agent_(agent), stop_(Network::CreateInterruptDescriptor()) {}

SessionServer::~SessionServer() {
  Network::SignalInterruptDescriptor(stop_);
  if (acceptor_.joinable()) acceptor_.join();
  std::map<Network::Session*, std::shared_ptr<Network::Session>> sessions;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    channel_ready_.notify_all();
    sessions.swap(sessions_);
    for (int watch : handshakes_) ::shutdown(watch, SHUT_RDWR);
  }
  for (const auto& [key, session] : sessions) session->Close();
  sessions.clear();
  workers_.JoinAll();
  if (listener_ != -1) ::close(listener_);
  ::close(stop_);
}

int SessionServer::Listen(uint16_t port) {
  const int bound = BindLoopback(SOCK_STREAM, port, &listener_);
  if (bound < 0) return bound;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return bound;
}

void SessionServer::AcceptLoop() {
  while (WaitReadable(listener_, stop_)) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client == -1) continue;
    if ((agent_ != nullptr || tls_ != nullptr) && !TakeThread()) {
      std::fprintf(stderr, "velrun_test_host: %zu handshakes and echo workers run: a connection is closed\n",
                   kMaxThreads);
      ::close(client);
      continue;
    }
    if (agent_ != nullptr) {
      std::lock_guard<std::mutex> hold(mutex_);
      const int watch = ::fcntl(client, F_DUPFD_CLOEXEC, 0);
      handshakes_.push_back(watch);
      const bool started = workers_.Start([this, client, watch] {
        std::unique_ptr<Network::StreamSocket> carrier =
            agent_->Serve(std::make_unique<Network::InterruptibleSocketImpl>(client), nullptr);
        {
          std::lock_guard<std::mutex> done(mutex_);
          handshakes_.erase(std::find(handshakes_.begin(), handshakes_.end(), watch));
          ::close(watch);
        }
        ReleaseThread();
        if (carrier != nullptr) StartSession(std::move(carrier));
      });
      if (!started) DropHandshake(client, watch);
      continue;
    }
    if (tls_ == nullptr) {
      StartSession(std::make_unique<Network::InterruptibleSocketImpl>(client));
      continue;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    const int watch = ::fcntl(client, F_DUPFD_CLOEXEC, 0);
    handshakes_.push_back(watch);
    if (!workers_.Start([this, client, watch] { Handshake(client, watch); })) DropHandshake(client, watch);
  }
}

void SessionServer::DropHandshake(int client, int watch) {
  // Called with mutex_ held: a handshake whose thread did not start gives its place back.
  handshakes_.erase(std::find(handshakes_.begin(), handshakes_.end(), watch));
  ::close(watch);
  ::close(client);
  --threads_;
}

void SessionServer::Handshake(int client, int watch) {
  std::unique_ptr<Network::StreamSocket> carrier;
  try {
    carrier = Network::CreateSSLServer(*tls_, std::make_unique<Network::InterruptibleSocketImpl>(client));
  } catch (const Common::Error& error) {
    std::fprintf(stderr, "velrun_test_host: %s\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    handshakes_.erase(std::find(handshakes_.begin(), handshakes_.end(), watch));
    ::close(watch);
  }
  ReleaseThread();
  if (carrier != nullptr) StartSession(std::move(carrier));
}

bool SessionServer::TakeThread() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (threads_ >= kMaxThreads) return false;
  ++threads_;
  return true;
}

void SessionServer::ReleaseThread() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (--threads_ != 0) return;
  }
  // The arenas of the threads that ran keep what they freed.
  ::malloc_trim(0);
}

void SessionServer::StartSession(std::unique_ptr<Network::StreamSocket> carrier) {
  try {
    std::shared_ptr<Network::Session> session =
        Network::CreateSession(std::move(carrier), this, std::make_shared<Status>(this), 0,
                               std::make_unique<Network::DefaultBufferAllocator>());
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // A session that ended already told its end: it is not kept.
      if (!stopping_ && !std::static_pointer_cast<Network::SessionImpl>(session)->IsClosed()) {
        sessions_.emplace(session.get(), session);
        return;
      }
    }
    session->Close();
  } catch (const Common::Error& error) {
    std::fprintf(stderr, "velrun_test_host: %s\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());
  }
}

void SessionServer::Forget(Network::Session* session) {
  std::shared_ptr<Network::Session> ended;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = sessions_.find(session);
    if (found == sessions_.end()) return;
    ended = std::move(found->second);
    sessions_.erase(found);
  }
  // Ends here when this was the last reference (the session's reader does not wait for itself).
  ended.reset();
}

size_t SessionServer::SessionCount() {
  std::lock_guard<std::mutex> hold(mutex_);
  return sessions_.size();
}

void SessionServer::RunWorker(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!stopping_) workers_.Start(std::move(work));
}

namespace {

// Open data of a client's channel to a service: (id, version) pairs of u16, the first a family the
// host serves.
bool IsServiceChannel(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0 || length % 4 != 0) return false;
  const uint16_t family = static_cast<uint16_t>(data[0] | (data[1] << 8));
  return family == 35 || family == 46;
}

}  // namespace

void SessionServer::ServeChannel(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_) return;
  channels_.push_back(std::move(work));
  // Each idle worker takes one waiting channel; past the cap the channel waits for a worker.
  if (idle_workers_ >= channels_.size()) {
    channel_ready_.notify_one();
    return;
  }
  if (threads_ >= kMaxThreads) return;
  ++threads_;
  if (!workers_.Start([this] { ChannelWorker(); })) --threads_;
}

void SessionServer::ChannelWorker() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    bool idle_end = false;
    while (channels_.empty() && !stopping_ && !idle_end) {
      ++idle_workers_;
      const std::cv_status waited = channel_ready_.wait_for(hold, kIdleWorkerWait);
      --idle_workers_;
      // An idle worker ends; a channel handed to it meanwhile is taken first.
      idle_end = waited == std::cv_status::timeout && channels_.empty();
    }
    if (channels_.empty()) {
      // Given back under the lock that saw nothing waiting: a channel queued later finds room.
      const bool last = --threads_ == 0;
      hold.unlock();
      if (last) ::malloc_trim(0);
      return;
    }
    std::function<void()> work = std::move(channels_.front());
    channels_.pop_front();
    hold.unlock();
    work();
    // The channel goes before the worker waits again.
    work = nullptr;
    hold.lock();
  }
}

void SessionServer::OnChannel(Network::Session* session, std::unique_ptr<Network::ChannelProxy> proxy,
                              const uint8_t* data, size_t length) {
  const bool service = packets_ != nullptr && IsServiceChannel(data, length);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const size_t served = (packets_ != nullptr ? packets_->ClientLinks(session) : 0) + echoed_[session];
    if (served >= kMaxSessionChannels) {
      // Closed at once: the peer is told the channel is removed.
      if (echoed_[session] == 0) echoed_.erase(session);
      return;
    }
    if (!service) ++echoed_[session];
  }
  if (service) {
    LinkInfo info;
    info.client = session;
    packets_->Serve(std::move(proxy), nullptr, info);
    return;
  }
  const bool back = std::string(reinterpret_cast<const char*>(data), length) == "back";
  // The channel keeps its session alive as long as the worker holds it.
  std::shared_ptr<Network::ChannelProxy> channel(std::move(proxy));
  ServeChannel([this, channel, session, back]() mutable {
    if (back) {
      std::unique_ptr<Network::ChannelProxy> reverse = session->OpenChannel("from host", 9, false);
      if (reverse != nullptr) reverse->Send("hello", 5, nullptr, 0, nullptr, 0);
    }
    char buffer[64 * 1024];
    for (;;) {
      const uint32_t got = channel->Receive(buffer, sizeof(buffer), nullptr, 0, true);
      if (got == 0 || !channel->Send(buffer, got, nullptr, 0, nullptr, 0)) break;
    }
    channel.reset();
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = echoed_.find(session);
    if (found != echoed_.end() && --found->second == 0) echoed_.erase(found);
  });
}

}  // namespace velrun_test_host
