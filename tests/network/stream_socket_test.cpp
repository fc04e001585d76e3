#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "network/interruptible_socket.h"
#include "network/live_stream_registry.h"
#include "network/pipe_impl.h"
#include "network/pipe_socket.h"
#include "network/socket.h"
#include "network/network_error.h"
#include "network/tcp_socket.h"
#include "support/trace_capture.h"
#include "loopback.h"

namespace {

using Network::InterruptibleSocketImpl;
using Network::SocketAddress;
using Network::TCPSocket;
using velrun_test::LoopbackListener;
using velrun_test::TcpPair;

std::string ReadAll(int fd, size_t size) {
  std::string out(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, &out[got], size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

TEST(TCPSocket, GatherSendSkipsEmptyPiecesAndReceiveScatters) {
  LoopbackListener listener;
  TCPSocket socket(listener.Address(), 2000);
  ASSERT_NE(socket.GetHandle(), -1);
  const int peer = listener.Accept();
  EXPECT_TRUE(socket.SetNoDelay(true));
  EXPECT_TRUE(socket.SetKeepAlive());
  EXPECT_TRUE(socket.Send("hello", 5, "", 0, " world!", 7));
  EXPECT_EQ(ReadAll(peer, 12), "hello world!");
  EXPECT_TRUE(socket.Send("ab", 2, "cd", 2, nullptr, 0));
  EXPECT_EQ(ReadAll(peer, 4), "abcd");

  ASSERT_EQ(::write(peer, "0123456789", 10), 10);
  char first[4], second[6];
  EXPECT_EQ(socket.Receive(first, 4, second, 6, false), 10u);
  EXPECT_EQ(std::string(first, 4) + std::string(second, 6), "0123456789");
  ::close(peer);
}

// A peer that closes after 3 of 8 bytes: the plain stream answers what it got, the
// interruptible one answers 0 (the end met by the call).
TEST(StreamSockets, PeerClosingEarlyEndsReceive) {
  LoopbackListener listener;
  TCPSocket plain(listener.Address(), 0);
  int peer = listener.Accept();
  ASSERT_EQ(::write(peer, "abc", 3), 3);
  ::close(peer);
  char buffer[8];
  EXPECT_EQ(plain.Receive(buffer, 8, nullptr, 0, false), 3u);

  auto pair = TcpPair();
  InterruptibleSocketImpl interruptible(pair.first);
  ASSERT_EQ(::write(pair.second, "abc", 3), 3);
  ::close(pair.second);
  EXPECT_EQ(interruptible.Receive(buffer, 8, nullptr, 0, false), 0u);
  EXPECT_EQ(interruptible.GetKind(), Network::kStreamKindInterruptible);
}

TEST(StreamSockets, OnceReturnsAfterTheFirstRead) {
  auto pair = TcpPair();
  InterruptibleSocketImpl stream(pair.first);
  ASSERT_EQ(::write(pair.second, "abc", 3), 3);
  char buffer[8];
  EXPECT_EQ(stream.Receive(buffer, 8, nullptr, 0, true), 3u);
  EXPECT_TRUE(stream.Send("xyz", 3, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadAll(pair.second, 3), "xyz");
  ::close(pair.second);
}

// Interrupt ends a receive blocked on another thread, and every later wait at once; bytes that
// are already there are still delivered.
TEST(InterruptibleSocket, InterruptEndsBlockedAndLaterWaits) {
  auto pair = TcpPair();
  InterruptibleSocketImpl stream(pair.first);
  std::atomic<int> result{-1};
  std::thread reader([&] {
    char buffer[8];
    result = static_cast<int>(stream.Receive(buffer, 8, nullptr, 0, false));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result.load(), -1);
  EXPECT_TRUE(stream.Interrupt());
  reader.join();
  EXPECT_EQ(result.load(), 0);

  char buffer[8];
  EXPECT_EQ(stream.Receive(buffer, 8, nullptr, 0, true), 0u);
  ASSERT_EQ(::write(pair.second, "ok", 2), 2);
  pollfd ready{pair.first, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1);
  EXPECT_EQ(stream.Receive(buffer, 8, nullptr, 0, true), 2u);
  EXPECT_EQ(stream.Receive(buffer, 8, nullptr, 0, true), 0u);
  // A send that fits the socket buffer completes without waiting.
  EXPECT_TRUE(stream.Send("x", 1, nullptr, 0, nullptr, 0));
  ::close(pair.second);
}

// One thread sends while another receives; a large send blocked on a full buffer is interrupted.
TEST(InterruptibleSocket, SendAndReceiveRunTogetherAndABlockedSendIsInterrupted) {
  auto pair = TcpPair();
  InterruptibleSocketImpl a(pair.first);
  InterruptibleSocketImpl b(pair.second);
  std::string big(4 << 20, 'q');
  std::string got(big.size(), '\0');
  std::thread sender([&] { EXPECT_TRUE(a.Send(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0, nullptr, 0)); });
  EXPECT_EQ(b.Receive(&got[0], static_cast<uint32_t>(got.size()), nullptr, 0, false), got.size());
  sender.join();
  EXPECT_EQ(got, big);

  // Nobody reads: sends fill the buffers until one has to wait, and the interrupt ends it.
  std::atomic<bool> failed{false};
  std::thread blocked([&] {
    while (a.Send(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0, nullptr, 0)) {
    }
    failed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  a.Interrupt();
  blocked.join();
  EXPECT_TRUE(failed.load());
}

// SendNow writes what the socket takes at once and never waits: all of a small send, a part of one
// larger than the free buffer; the bytes are the pieces' sequence. A plain TCP socket, an
// interruptible one and a pipe end alike.
TEST(StreamSockets, SendNowTakesWhatFitsWithoutWaiting) {
  LoopbackListener listener;
  // Each makes a stream and the descriptor of its peer.
  using Maker = std::function<std::unique_ptr<Network::StreamSocket>(int* peer)>;
  const std::pair<const char*, Maker> kinds[] = {
      {"tcp",
       [&](int* peer) {
         auto stream = std::make_unique<TCPSocket>(listener.Address(), 2000);
         *peer = listener.Accept();
         return stream;
       }},
      {"interruptible",
       [](int* peer) {
         const auto fds = TcpPair();
         *peer = fds.second;
         return std::make_unique<InterruptibleSocketImpl>(fds.first);
       }},
      {"pipe",
       [](int* peer) {
         int fds[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
         *peer = fds[1];
         return std::make_unique<Network::PipeSocket>(
             std::make_unique<Network::PipeImpl>(fds[0], Network::kClientPipeEnd));
       }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.first);
    int peer = -1;
    std::unique_ptr<Network::StreamSocket> stream = kind.second(&peer);
    EXPECT_EQ(stream->SendNow("head", 4, "body", 4), 8u);
    EXPECT_EQ(stream->SendNow(nullptr, 0, "x", 1), 1u);
    EXPECT_EQ(ReadAll(peer, 9), "headbodyx");
    const std::string big(16 << 20, 'b');
    const uint64_t taken = stream->SendNow("h", 1, big.data(), static_cast<uint32_t>(big.size()));
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, big.size() + 1);
    // Usually nothing more fits; a TCP socket may have made room meanwhile: what it takes follows.
    const uint64_t more = stream->SendNow("more", 4, nullptr, 0);
    const std::string expected = "h" + big.substr(0, taken - 1) + std::string("more", more);
    EXPECT_TRUE(ReadAll(peer, expected.size()) == expected);
    ::close(peer);
  }
}

TEST(TCPSocket, WithoutAddressOrPeerHasNoHandle) {
  TCPSocket none(SocketAddress(), 0);
  EXPECT_EQ(none.GetHandle(), -1);
  EXPECT_FALSE(none.Send("a", 1, nullptr, 0, nullptr, 0));
  char c;
  EXPECT_EQ(none.Receive(&c, 1, nullptr, 0, false), 0u);
  EXPECT_EQ(none.GetSocket(), &none);
  EXPECT_FALSE(none.SetNoDelay(true));
  EXPECT_FALSE(none.Interrupt());

  SocketAddress closed;
  {
    LoopbackListener listener;
    closed = listener.Address();
  }
  TCPSocket refused(closed, 1000);
  EXPECT_EQ(refused.GetHandle(), -1);
  TCPSocket refused_blocking(closed, 0);
  EXPECT_EQ(refused_blocking.GetHandle(), -1);
}

TEST(StreamSockets, DetachHandsTheHandleToADescriptor) {
  auto pair = TcpPair();
  InterruptibleSocketImpl stream(pair.first);
  std::vector<uint8_t> description{1, 2};
  Network::SocketDescriptorPtr descriptor;
  stream.Detach(&description, &descriptor);
  EXPECT_TRUE(description.empty());
  ASSERT_TRUE(descriptor);
  EXPECT_TRUE(descriptor->IsValid());
  EXPECT_EQ(descriptor->GetSocket(), pair.first);
  EXPECT_EQ(stream.GetHandle(), -1);
  char c;
  EXPECT_EQ(stream.Receive(&c, 1, nullptr, 0, false), 0u);
  EXPECT_FALSE(stream.Send("a", 1, nullptr, 0, nullptr, 0));
  // The descriptor's socket still works.
  TCPSocket rebuilt(SocketAddress(), 0);
  ASSERT_EQ(::write(descriptor->GetSocket(), "z", 1), 1);
  EXPECT_EQ(ReadAll(pair.second, 1), "z");
  const int released = descriptor->ReleaseSocket();
  EXPECT_FALSE(descriptor->IsValid());
  ::close(released);
  ::close(pair.second);
}

TEST(SocketAddresses, PrefixLength) {
  const struct {
    const char* mask;
    int prefix;
  } cases[] = {{"255.255.255.0", 24}, {"255.0.255.0", 255}, {"255.255.255.255", 32}, {"0.0.0.0", 0},
               {"128.0.0.0", 1},      {"255.255.254.0", 23}, {"0.255.255.255", 255}, {"255.255.255.254", 31}};
  for (const auto& c : cases) {
    const SocketAddress address = SocketAddress::FromText(c.mask, 0);
    EXPECT_EQ(Network::GetPrefixLength(address.in4.sin_addr.s_addr), c.prefix) << c.mask;
  }
}

TEST(SocketAddresses, WithoutPort) {
  const struct {
    const char* text;
    uint16_t port;
  } cases[] = {{"127.0.0.1", 80}, {"::1", 443}, {"10.1.2.3", 0}, {"fe80::1", 65535}};
  for (const auto& c : cases) {
    const SocketAddress address = SocketAddress::FromText(c.text, c.port);
    ASSERT_FALSE(address.IsEmpty()) << c.text;
    EXPECT_EQ(address.GetPort(), c.port);
    const SocketAddress bare = Network::WithoutPort(address);
    EXPECT_EQ(bare.GetPort(), 0) << c.text;
    EXPECT_EQ(bare.length, address.length);
    EXPECT_EQ(bare.Family(), address.Family());
  }
  EXPECT_TRUE(Network::WithoutPort(SocketAddress()).IsEmpty());
  EXPECT_TRUE(SocketAddress::FromText("not an address", 1).IsEmpty());
  EXPECT_FALSE(Network::GetComputerName().empty());
}

TEST(LiveStreamRegistry, CountsInterruptibleStreamsAndBoundsTheWait) {
  Network::LiveStreamRegistry& registry = Network::LiveStreamRegistry::Instance();
  const size_t before = registry.Count();
  auto pair = TcpPair();
  {
    InterruptibleSocketImpl stream(pair.first);
    EXPECT_EQ(registry.Count(), before + 1);
    velrun_test::TraceCapture capture;
    EXPECT_FALSE(registry.WaitUntilEmpty(20));
    ASSERT_EQ(capture.Errors().size(), 1u);
    EXPECT_EQ(capture.Errors()[0].first, 3);
    EXPECT_EQ(capture.Errors()[0].second.GetCode(), Network::kErrorNetwork);
  }
  EXPECT_EQ(registry.Count(), before);
  if (before == 0) {
    std::atomic<bool> alive{false};
    std::thread late([&alive, fd = ::dup(pair.second)] {
      InterruptibleSocketImpl stream(fd);
      alive = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    while (!alive) std::this_thread::yield();
    EXPECT_TRUE(registry.WaitUntilEmpty(10000));
    late.join();
  }
  ::close(pair.second);
}

}  // namespace
