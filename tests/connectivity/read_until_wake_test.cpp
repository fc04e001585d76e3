// A caller waiting in ReadUntil is woken at once by a wake from another thread or by the link's end,
// over each kind of stream a connection reads (a plain socket it polls, a session's channel it
// interrupts), and the link carries calls afterwards.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/watchdog.h"
#include "connectivity/packet_processor.h"
#include "connectivity/stream_socket_connection.h"
#include "network/channel.h"
#include "network/interruptible_socket.h"
#include "network/part_wait.h"
#include "network/session.h"
#include "network/wire.h"
#include "support/env_scope.h"
#include "support/packet_peer.h"

namespace Connectivity {
namespace {

using velrun_test::EncodeRawPacket;
using velrun_test::RawPacket;

class Status : public ConnectionStatusHandler {
 public:
  void OnClosed(Connection&) override { ++closed; }
  void OnError(Connection&, const Common::Error&) override { ++errors; }
  void OnClientInfo(Connection*, const ConnectionInfo&) override {}
  std::atomic<int> closed{0};
  std::atomic<int> errors{0};
};

class Replies : public ReplyHandler {
 public:
  void OnReply(Connection&, const uint64_t&, const Packet&) override { ++count; }
  void OnRequestSent(Connection&, const uint64_t&, RequestContext) override {}
  std::atomic<int> count{0};
};

// The peer's end as a stream of raw packets.
bool ReadRaw(Network::StreamSocket& peer, RawPacket& packet) {
  uint8_t head[19];
  if (peer.ReceiveBytes(head, sizeof head, false) != sizeof head) return false;
  packet.kind = head[6];
  packet.id = Network::LoadLE64(head + 7);
  packet.body.assign(Network::LoadLE32(head + 15), 0);
  return packet.body.empty() ||
         peer.ReceiveBytes(packet.body.data(), static_cast<uint32_t>(packet.body.size()), false) == packet.body.size();
}

bool Send(Network::StreamSocket& peer, const RawPacket& packet) {
  const std::vector<uint8_t> bytes = EncodeRawPacket(packet);
  return peer.SendBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool Reply(Network::StreamSocket& peer, uint64_t id) { return Send(peer, {2, 0x5F3B, kPacketReply, id, {7}}); }

// Waits until `asked` reaches `count`.
void AwaitAsked(const std::atomic<int>& asked, int count) {
  while (asked.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Once the caller waits, hands it the read turn: the reader thread, holding it when the caller
// came, gives it over after the packet it dispatches next (one of a kind that is dropped). The
// caller then asks `done` a second time and goes on to read itself.
void HandTheTurnOver(Network::StreamSocket& peer, const std::atomic<int>& asked) {
  AwaitAsked(asked, 1);
  Send(peer, {2, 0x5F3B, 9, 0, {}});
  AwaitAsked(asked, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// Keeps the channels a session's peer accepts.
class KeptChannels : public Network::Session::OnChannelCallback {
 public:
  void OnChannel(Network::Session*, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t*, size_t) override {
    std::lock_guard<std::mutex> hold(mutex);
    channels.push_back(std::move(proxy));
  }
  std::unique_ptr<Network::ChannelProxy> Take() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (!channels.empty()) {
          std::unique_ptr<Network::ChannelProxy> taken = std::move(channels.front());
          channels.erase(channels.begin());
          return taken;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
  }
  std::mutex mutex;
  std::vector<std::unique_ptr<Network::ChannelProxy>> channels;
};

enum class Road { kSocket, kChannel };

// An open connection over the road and the peer's raw end of it, the ClientInfo read.
class Link {
 public:
  explicit Link(Road road) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    std::unique_ptr<Network::StreamSocket> stream;
    if (road == Road::kSocket) {
      stream = std::make_unique<Network::InterruptibleSocketImpl>(ends[0]);
      peer_ = std::make_unique<Network::InterruptibleSocketImpl>(ends[1]);
    } else {
      peer_session_ = Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(ends[1]), &kept_,
                                             nullptr, 0, std::make_unique<Network::DefaultBufferAllocator>());
      session_ = Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(ends[0]), nullptr, nullptr,
                                        0, std::make_unique<Network::DefaultBufferAllocator>());
      stream = session_->OpenChannel("c", 1, true);
      peer_ = kept_.Take();
    }
    if (stream == nullptr || peer_ == nullptr) return;
    if (CreateStreamSocketConnection(std::move(stream), ConnectionInfo(), connection)) return;
    connection->SetStatusHandler(&status);
    connection->Open();
    RawPacket info;
    if (!ReadRaw(*peer_, info)) connection.reset();
  }
  ~Link() {
    if (connection != nullptr) connection->SetStatusHandler(nullptr);
    connection.reset();
    peer_.reset();
    if (session_ != nullptr) session_->Close();
    if (peer_session_ != nullptr) peer_session_->Close();
  }

  Network::StreamSocket& peer() { return *peer_; }

  // Sends a request and has the peer read it; its id, or 0.
  uint64_t Call(const std::shared_ptr<Replies>& replies) {
    const uint8_t body[3] = {1, 2, 3};
    if (!connection->SendRequest(PacketDataProxy(body, 3), replies, 0)) return 0;
    RawPacket request;
    return ReadRaw(*peer_, request) ? request.id : 0;
  }

  Status status;
  std::unique_ptr<Connection> connection;

 private:
  KeptChannels kept_;
  std::shared_ptr<Network::Session> peer_session_;
  std::shared_ptr<Network::Session> session_;
  std::unique_ptr<Network::StreamSocket> peer_;
};

class ReadUntilWakeTest : public ::testing::TestWithParam<Road> {};

// A call whose peer never answers, its wait cancelled from another thread (by its connection, then
// by the process-wide wake), ends; the late reply and the next call still arrive.
TEST_P(ReadUntilWakeTest, AWakeEndsAWaitThePeerNeverAnswersAndTheLinkGoesOn) {
  TestSupport::Watchdog watchdog;
  Link link(GetParam());
  ASSERT_NE(link.connection, nullptr);
  auto replies = std::make_shared<Replies>();
  const uint64_t held = link.Call(replies);
  ASSERT_NE(held, 0u);
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> cancelled{false};
    std::atomic<int> asked{0};
    std::thread canceller([&] {
      HandTheTurnOver(link.peer(), asked);
      cancelled = true;
      if (round == 0) {
        link.connection->WakeCallers();
      } else {
        PacketProcessor::WakeAllCallers();
      }
    });
    EXPECT_TRUE(link.connection->ReadUntil([&] {
      ++asked;
      return cancelled.load() || replies->count.load() > 0;
    }));
    canceller.join();
    EXPECT_EQ(replies->count.load(), 0);
  }

  ASSERT_TRUE(Reply(link.peer(), held));
  const uint64_t next = link.Call(replies);
  ASSERT_NE(next, 0u);
  ASSERT_TRUE(Reply(link.peer(), next));
  EXPECT_TRUE(link.connection->ReadUntil([&] { return replies->count.load() == 2; }));
  EXPECT_TRUE(link.connection->IsOpen());
  EXPECT_EQ(link.status.closed.load(), 0);
}

// close() from another thread ends the wait of a caller holding the turn: ReadUntil answers false.
TEST_P(ReadUntilWakeTest, CloseFromAnotherThreadEndsTheWait) {
  TestSupport::Watchdog watchdog;
  Link link(GetParam());
  ASSERT_NE(link.connection, nullptr);
  auto replies = std::make_shared<Replies>();
  ASSERT_NE(link.Call(replies), 0u);
  std::atomic<int> asked{0};
  std::thread closer([&] {
    HandTheTurnOver(link.peer(), asked);
    link.connection->Close();
  });
  EXPECT_FALSE(link.connection->ReadUntil([&] {
    ++asked;
    return replies->count.load() > 0;
  }));
  closer.join();
}

// Wakes that land at any point of the reading (before a packet, inside one, on the reader thread)
// lose no packet and never end the link: every call of two callers gets its reply.
TEST_P(ReadUntilWakeTest, WakesAtAnyPointLoseNothing) {
  TestSupport::Watchdog watchdog;
  Link link(GetParam());
  ASSERT_NE(link.connection, nullptr);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    RawPacket request;
    while (ReadRaw(link.peer(), request)) {
      // Replies go out in two pieces, so that a wake may find a caller inside a packet.
      const std::vector<uint8_t> bytes = EncodeRawPacket({2, 0x5F3B, kPacketReply, request.id, request.body});
      const uint32_t half = static_cast<uint32_t>(bytes.size() / 2);
      if (!link.peer().SendBytes(bytes.data(), half)) return;
      std::this_thread::yield();
      if (!link.peer().SendBytes(bytes.data() + half, static_cast<uint32_t>(bytes.size()) - half)) return;
    }
  });
  std::thread waker([&] {
    while (!stop.load()) {
      link.connection->WakeCallers();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  constexpr int kCalls = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&] {
      auto replies = std::make_shared<Replies>();
      const std::vector<uint8_t> body(200, 9);
      for (int i = 0; i < kCalls; ++i) {
        if (!link.connection->SendRequest(PacketDataProxy(body.data(), 200), replies, 0) ||
            !link.connection->ReadUntil([&] { return replies->count.load() > i; })) {
          ++failures;
          return;
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  stop = true;
  waker.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(link.connection->IsOpen());
  EXPECT_EQ(link.status.closed.load(), 0);
  link.connection->Close();
  echo.join();
}

// A caller woken part-way through a packet leaves once its `done` answers true, wherever it is in
// the packet: the reader thread reads the rest and hands the packet on whole.
TEST_P(ReadUntilWakeTest, ACallerThatIsDoneLeavesAPacketPartWayToTheReaderThread) {
  TestSupport::Watchdog watchdog;
  Link link(GetParam());
  ASSERT_NE(link.connection, nullptr);
  auto replies = std::make_shared<Replies>();
  int expected = 0;
  for (const uint32_t cut : {1u, 7u, 18u, 19u, 22u, 23u, 60u}) {
    const uint64_t id = link.Call(replies);
    ASSERT_NE(id, 0u);
    const std::vector<uint8_t> reply = EncodeRawPacket({2, 0x5F3B, kPacketReply, id, std::vector<uint8_t>(100, 7)});
    std::atomic<bool> cancelled{false};
    std::atomic<int> asked{0};
    std::thread canceller([&] {
      HandTheTurnOver(link.peer(), asked);
      link.peer().SendBytes(reply.data(), cut);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cancelled = true;
      link.connection->WakeCallers();
    });
    const auto count = replies->count.load();
    EXPECT_TRUE(link.connection->ReadUntil([&] {
      ++asked;
      return cancelled.load() || replies->count.load() > count;
    })) << cut;
    canceller.join();
    ASSERT_TRUE(link.peer().SendBytes(reply.data() + cut, static_cast<uint32_t>(reply.size()) - cut));
    ++expected;
    for (int i = 0; i < 1000 && replies->count.load() < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(replies->count.load(), expected) << cut;
  }
  EXPECT_TRUE(link.connection->IsOpen());
  EXPECT_EQ(link.status.closed.load(), 0);
}

// A packet the peer stops inside ends the link after the frame wait, which tells why; a peer that
// stops between packets keeps it.
TEST_P(ReadUntilWakeTest, APacketThePeerStopsInsideEndsTheLinkAfterTheFrameWait) {
  TestSupport::Watchdog watchdog;
  velrun_test::EnvScope frame_wait(Network::kFrameWaitSetting, "150");
  for (const uint32_t cut : {0u, 5u, 19u, 30u}) {
    Link link(GetParam());
    ASSERT_NE(link.connection, nullptr);
    auto replies = std::make_shared<Replies>();
    const uint64_t id = link.Call(replies);
    const std::vector<uint8_t> reply = EncodeRawPacket({2, 0x5F3B, kPacketReply, id, std::vector<uint8_t>(40, 1)});
    if (cut > 0) {
      ASSERT_TRUE(link.peer().SendBytes(reply.data(), cut));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(cut == 0 ? 400 : 0));
    for (int i = 0; i < 1000 && cut > 0 && link.status.closed.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(link.status.closed.load(), cut == 0 ? 0 : 1) << cut;
    EXPECT_EQ(link.status.errors.load(), cut == 0 ? 0 : 1) << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ReadUntilWakeTest, ::testing::Values(Road::kSocket, Road::kChannel),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return info.param == Road::kSocket ? std::string("Socket") : std::string("Channel");
                         });

}  // namespace
}  // namespace Connectivity
