// The waits of an opening: every read a connect, a hand-over or a handshake makes ends after the
// open wait (VELRUN_OPEN_WAIT_MS, lowered here) or at once at the opening's cancel, on each road:
// plain TCP, the interruptible TCP stream, TLS over it, and both ends of a pipe.
#include "network/opening.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/system_messages.h"
#include "common/text.h"
#include "network/interruptible_socket.h"
#include "network/pipe_listener.h"
#include "network/pipe_socket.h"
#include "network/ssl/ssl.h"
#include "network/tcp_socket.h"
#include "network/wire.h"
#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sets an environment variable for the life of the object.
class Setting {
 public:
  Setting(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~Setting() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// Runs `work` on a thread of its own and answers whether it ended within `seconds` (a road whose
// wait has no end fails here instead of hanging the test). The thread is left to end on its own
// when it does not; else it is joined, so that its thread-local state (OpenSSL's error queue after
// a failed handshake) is gone before the process ends and the leak check runs.
bool EndsWithin(std::function<void()> work, int seconds = 10) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread thread([work = std::move(work), done] {
    work();
    done->set_value();
  });
  if (ended.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

std::string Text(const Common::Error& error) { return Common::ToUtf8(Common::Error::ToText(error)); }

// A TCP peer that accepts and then says nothing (it reads what arrives, so a client's first flight
// goes out): the client's opening stops after its hello, inside TLS, wherever it waits for an answer.
class SilentTcpPeer {
 public:
  SilentTcpPeer() : thread_([this] {
      // A client whose connect itself ran out of time never arrives: the wait for it ends at Stop.
      pollfd ready = {listener_.Handle(), POLLIN, 0};
      while (!stop_.load() && ::poll(&ready, 1, 20) == 0) {
      }
      if (stop_.load()) return;
      const int fd = listener_.Accept();
      char buffer[4096];
      while (!stop_.load() && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ::close(fd);
    }) {}
  ~SilentTcpPeer() {
    stop_.store(true);
    thread_.join();
  }
  const Network::SocketAddress& Address() const { return listener_.Address(); }
  // The accepted connection ends: the peer's thread stops at the client's close.
  void Stop() { stop_.store(true); }

 private:
  velrun_test::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::unique_ptr<Network::StreamSocket> InterruptibleTo(const Network::SocketAddress& address) {
  Network::TCPSocket tcp(address, 2000);
  if (tcp.GetHandle() == -1) return nullptr;  // the connect itself failed (a cancel that came early)
  Network::SocketDescriptorPtr descriptor;
  tcp.Detach(nullptr, &descriptor);
  return std::make_unique<Network::InterruptibleSocketImpl>(descriptor->ReleaseSocket());
}

struct Road {
  const char* name;
  const char* step;  // what the time-out record names
  // Makes the road's opening against a silent peer; true when it failed as it should.
  std::function<bool(const Network::SocketAddress&)> open;
};

class RoadsAgainstASilentPeer : public ::testing::TestWithParam<Road> {};

TEST_P(RoadsAgainstASilentPeer, EndAfterTheOpenWaitNamingTheStep) {
  const Road& road = GetParam();
  Setting wait(Network::kOpenWaitSetting, "200");
  SilentTcpPeer peer;
  bool failed = false;
  Common::Error failure;
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(EndsWithin([&] {
    Network::OpeningScope opening(road.step);
    failed = road.open(peer.Address());
    failure = Network::OpeningFailure();
  })) << road.name << " still waits";
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(190)) << road.name;
  EXPECT_TRUE(failed) << road.name;
  ASSERT_FALSE(failure.IsEmpty()) << road.name;
  EXPECT_EQ(failure.GetCode(), Common::HResultFromWin32(Common::Win32::kTimeout));
  const std::string text = Text(failure);
  EXPECT_NE(text.find(road.step), std::string::npos) << text;
  EXPECT_NE(text.find("200 ms (VELRUN_OPEN_WAIT_MS)"), std::string::npos) << text;
  peer.Stop();
}

// The opening's cancel (what Ctrl-C in Connection() sets) ends each road's wait at once, however long
// the open wait is, with the cancel's record naming the step.
TEST_P(RoadsAgainstASilentPeer, EndAtOnceAtTheCancel) {
  const Road& road = GetParam();
  Setting wait(Network::kOpenWaitSetting, "60000");
  SilentTcpPeer peer;
  auto cancel = std::make_shared<Network::OpenCancel>();
  bool failed = false;
  Common::Error failure;
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel->Cancel();
  });
  const bool ended = EndsWithin([&] {
    Network::OpenCancelScope cancelling(cancel);
    Network::OpeningScope opening(road.step);
    failed = road.open(peer.Address());
    failure = Network::OpeningFailure();
  });
  canceller.join();
  ASSERT_TRUE(ended) << road.name << " still waits after the cancel";
  EXPECT_TRUE(failed) << road.name;
  EXPECT_EQ(failure.GetCode(), Common::HResultFromWin32(Common::Win32::kCancelled)) << road.name;
  EXPECT_NE(Text(failure).find(road.step), std::string::npos) << Text(failure);
  peer.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RoadsAgainstASilentPeer,
    ::testing::Values(
        Road{"tcp", "the look-up's reply",
             [](const Network::SocketAddress& address) {
               Network::TCPSocket tcp(address, 0);
               char byte;
               // A cancel may land before the send: any step that fails is the opening's failure.
               return tcp.GetHandle() == -1 || !tcp.SendBytes("q", 1) || tcp.ReceiveBytes(&byte, 1, true) == 0;
             }},
        Road{"interruptible", "the agent's negotiation",
             [](const Network::SocketAddress& address) {
               std::unique_ptr<Network::StreamSocket> stream = InterruptibleTo(address);
               char byte;
               return !stream || !stream->SendBytes("hello", 5) || stream->ReceiveBytes(&byte, 1, true) == 0;
             }},
        Road{"tls", "the TLS handshake",
             [](const Network::SocketAddress& address) {
               Network::SSLClientSettings settings;
               settings.certificate_mode = Network::kCertificateModeNone;
               settings.cipher_mode = Network::kCipherModeAnonymous;
               settings.AllowUnverifiedServer = true;
               std::unique_ptr<Network::StreamSocket> stream = InterruptibleTo(address);
               if (!stream) return true;
               try {
                 Network::CreateSSLClient(settings, std::move(stream));
               } catch (const Common::Error&) {
                 return true;
               }
               return false;
             }}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// A connect that gets no answer (a listener whose queue is full drops the SYN) runs out as the
// opening, naming its step with 0x800705B4, when the open wait is what bounds it.
TEST(Opening, AConnectWithoutAnAnswerRunsOutAsTheOpening) {
  Setting wait(Network::kOpenWaitSetting, "200");
  velrun_test::LoopbackListener listener;
  ASSERT_EQ(::listen(listener.Handle(), 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::connect(queued.back(), listener.Address().Native(), listener.Address().length);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Common::Error failure;
  bool connected = true;
  ASSERT_TRUE(EndsWithin([&] {
    Network::OpeningScope opening("the connect");
    Network::TCPSocket tcp(listener.Address(), 0);
    connected = tcp.GetHandle() != -1;
    failure = Network::OpeningFailure();
  }));
  for (const int fd : queued) ::close(fd);
  if (connected) GTEST_SKIP() << "this system answers a connect to a full queue";
  EXPECT_EQ(failure.GetCode(), Common::HResultFromWin32(Common::Win32::kTimeout)) << Text(failure);
  EXPECT_NE(Text(failure).find("the connect within 200 ms (VELRUN_OPEN_WAIT_MS)"), std::string::npos)
      << Text(failure);
}

// The thread's cancel ends an opening's wait at once, however long the open wait is.
TEST(Opening, TheCancelEndsAWaitAtOnce) {
  Setting wait(Network::kOpenWaitSetting, "60000");
  SilentTcpPeer peer;
  auto cancel = std::make_shared<Network::OpenCancel>();
  Common::Error failure;
  uint32_t got = 1;
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel->Cancel();
  });
  ASSERT_TRUE(EndsWithin([&] {
    Network::OpenCancelScope cancelling(cancel);
    Network::OpeningScope opening("the agent's logon");
    std::unique_ptr<Network::StreamSocket> stream = InterruptibleTo(peer.Address());
    char byte;
    got = stream ? stream->ReceiveBytes(&byte, 1, true) : 0;
    failure = Network::OpeningFailure();
  }));
  canceller.join();
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(failure.GetCode(), Common::HResultFromWin32(Common::Win32::kCancelled));
  EXPECT_NE(Text(failure).find("the agent's logon"), std::string::npos) << Text(failure);
  // A callback added after the cancel runs at once.
  bool called = false;
  cancel->RemoveCallback(cancel->AddCallback([&] { called = true; }));
  EXPECT_TRUE(called);
  peer.Stop();
}

// The record goes at the bottom of the chain, once; a thread outside an opening adds nothing.
TEST(Opening, TheFailureRecordGoesUnderTheChainOnce) {
  const Common::Error chain =
      Common::Error::Create(1, 0xAD0003).SetCause(Common::Error::Create(2, 0xAF0007).AddWin32Cause(1460));
  std::thread([&] { EXPECT_EQ(Network::AddOpeningFailure(chain).Record(), chain.Record()); }).join();
  const Common::Error timeout = Network::OpeningTimeoutError("the pipe's hand-over", 300, Network::kOpenWaitSetting);
  const Common::Error added = Network::AppendCause(chain, timeout);
  std::vector<uint32_t> codes;
  for (Common::Error link = added; link; link = link.GetCause()) codes.push_back(link.GetCode());
  ASSERT_EQ(codes.size(), 4u);
  EXPECT_EQ(codes[0], 0xAD0003u);
  EXPECT_EQ(codes[1], 0xAF0007u);
  EXPECT_EQ(codes[3], Common::HResultFromWin32(Common::Win32::kTimeout));
  EXPECT_TRUE(Network::HasOpeningEnd(added));
  EXPECT_FALSE(Network::HasOpeningEnd(chain));
  // The original chain is left as it was.
  int length = 0;
  for (Common::Error link = chain; link; link = link.GetCause()) ++length;
  EXPECT_EQ(length, 3);
}

// Pipes: a folder of this process's own.
class PipeOpening : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/velrun-opening-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    ::chmod(folder_.c_str(), 0700);
    ::setenv(Network::kPipeDirSetting, folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(Network::kPipeDirSetting);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
};

// Keeps each server end it is given; `read` makes it read a u32 from the end first (the opening's
// next step), as a service does.
class Holder : public Network::PipeHandler {
 public:
  explicit Holder(bool read) : read_(read) {}
  ~Holder() override {
    for (std::thread& reader : readers_) reader.join();
  }
  void OnConnected(std::unique_ptr<Network::Pipe> pipe) override {
    std::shared_ptr<Network::Pipe> end(std::move(pipe));
    ends_.push_back(end);
    if (read_) {
      readers_.emplace_back([this, end] {
        uint8_t word[4];
        if (end->Read(word, sizeof word) == 0) failed_reads++;
      });
    }
    connected++;
  }
  void OnError(const Common::Error&) override {}
  std::atomic<int> connected{0};
  std::atomic<int> failed_reads{0};
  std::vector<std::shared_ptr<Network::Pipe>> ends_;

 private:
  const bool read_;
  std::vector<std::thread> readers_;
};

// The client's reads of its opening (the hand-over's first) end after the open wait.
TEST_F(PipeOpening, AClientEndsWhenTheServiceSaysNothing) {
  Setting wait(Network::kOpenWaitSetting, "200");
  Holder holder(false);
  std::unique_ptr<Network::PipeListener> listener = Network::CreatePipeListener("silent", &holder);
  listener->Start();
  std::unique_ptr<Network::Pipe> pipe = Network::ConnectPipe("silent", Network::kPipeHello);
  bool sent = true;
  Common::Error failure;
  ASSERT_TRUE(EndsWithin([&] {
    Network::OpeningScope opening("the local pipe's identity hand-over");
    const uint32_t value = 7;
    sent = pipe->SendHandle(Network::kHandleIdentity, &value, sizeof value);
    failure = Network::OpeningFailure();
  }));
  EXPECT_FALSE(sent);
  EXPECT_NE(Text(failure).find("the local pipe's identity hand-over within 200 ms"), std::string::npos)
      << Text(failure);
  pipe.reset();
  listener->Stop();
}

// A client that sends the hello and stops holds a one-client pipe no longer than the open wait:
// the server end's read ends, its slot goes to the next client.
TEST_F(PipeOpening, AClientThatStopsAfterTheHelloFreesTheSlot) {
  Setting wait(Network::kOpenWaitSetting, "200");
  Holder holder(true);
  std::unique_ptr<Network::PipeListener> listener = Network::CreatePipeListener("single", &holder);
  listener->Start();
  std::unique_ptr<Network::Pipe> stopped = Network::ConnectPipe("single", Network::kPipeHello);
  std::unique_ptr<Network::Pipe> next = Network::ConnectPipe("single", Network::kPipeHello);
  for (int i = 0; i < 2000 && holder.connected.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(holder.connected.load(), 2);
  EXPECT_GE(holder.failed_reads.load(), 1);
  stopped.reset();
  next.reset();
  listener->Stop();
}

// Once the server end carries a stream (a PipeSocket), silence no longer ends it.
TEST_F(PipeOpening, AStreamOfAServerEndWaitsAsLongAsItTakes) {
  Setting wait(Network::kOpenWaitSetting, "100");
  Holder holder(false);
  std::unique_ptr<Network::PipeListener> listener = Network::CreatePipeListener("stream", &holder);
  listener->Start();
  std::unique_ptr<Network::Pipe> client = Network::ConnectPipe("stream", Network::kPipeHello);
  for (int i = 0; i < 2000 && holder.connected.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(holder.connected.load(), 1);
  struct Shared : Network::Pipe {
    explicit Shared(std::shared_ptr<Network::Pipe> p) : pipe(std::move(p)) {}
    bool SendHandle(uint32_t k, const void* h, uint32_t s) override { return pipe->SendHandle(k, h, s); }
    bool Write(const void* d, uint32_t l) override { return pipe->Write(d, l); }
    bool ReceiveHandle(uint32_t k, void* h, uint32_t s) override { return pipe->ReceiveHandle(k, h, s); }
    uint32_t Read(void* b, uint32_t c) override { return pipe->Read(b, c); }
    void SetOpenWait(int32_t ms) override { pipe->SetOpenWait(ms); }
    bool Interrupt() override { return pipe->Interrupt(); }
    void Close() override { pipe->Close(); }
    void Detach(std::vector<uint8_t>&, std::unique_ptr<Network::SocketDescriptor>&) override {}
    std::shared_ptr<Network::Pipe> pipe;
  };
  Network::PipeSocket stream(std::make_unique<Shared>(holder.ends_[0]));
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client->Write("x", 1);
  });
  char byte = 0;
  EXPECT_EQ(stream.ReceiveBytes(&byte, 1, true), 1u);
  EXPECT_EQ(byte, 'x');
  late.join();
  client.reset();
  listener->Stop();
}

}  // namespace
