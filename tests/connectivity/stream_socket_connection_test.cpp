#include "connectivity/stream_socket_connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/deferred_release.h"
#include "common/message_catalogue.h"
#include "common/sync.h"
#include "common/text.h"
#include "common/watchdog.h"
#include "connectivity/caller_reads_scope.h"
#include "network/channel.h"
#include "network/interruptible_socket.h"
#include "network/wire.h"
#include "network/session.h"
#include "support/packet_peer.h"
#include "support/trace_capture.h"

namespace Connectivity {
namespace {

using velrun_test::PacketPeer;
using velrun_test::RawPacket;

template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Records what the connection reports.
class Recorder : public ConnectionStatusHandler, public ConnectionRequestHandler {
 public:
  void OnClosed(Connection&) override { ++closed; }
  void OnError(Connection&, const Common::Error& error) override {
    std::lock_guard<std::mutex> hold(mutex);
    errors.push_back(error);
  }
  void OnClientInfo(Connection*, const ConnectionInfo& info) override {
    std::lock_guard<std::mutex> hold(mutex);
    infos.push_back(info);
  }
  void OnRequest(Connection& connection, const uint64_t& id, const Packet& packet) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      requests.emplace_back(id, std::vector<uint8_t>(packet.GetData(), packet.GetData() + packet.GetSize()));
    }
    if (on_request) on_request(connection, id);
  }
  void OnOneWay(Connection&, const uint64_t& id, const Packet&) override {
    std::lock_guard<std::mutex> hold(mutex);
    one_ways.push_back(id);
  }
  void OnCancel(Connection&, const uint64_t& id) override {
    std::lock_guard<std::mutex> hold(mutex);
    cancels.push_back(id);
  }

  size_t Requests() {
    std::lock_guard<std::mutex> hold(mutex);
    return requests.size();
  }
  size_t Cancels() {
    std::lock_guard<std::mutex> hold(mutex);
    return cancels.size();
  }
  size_t Infos() {
    std::lock_guard<std::mutex> hold(mutex);
    return infos.size();
  }

  std::mutex mutex;
  std::atomic<int> closed{0};
  std::vector<Common::Error> errors;
  std::vector<ConnectionInfo> infos;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> requests;
  std::vector<uint64_t> one_ways;
  std::vector<uint64_t> cancels;
  std::function<void(Connection&, uint64_t)> on_request;
};

class Replies : public ReplyHandler {
 public:
  void OnReply(Connection&, const uint64_t& id, const Packet& packet) override {
    std::lock_guard<std::mutex> hold(mutex);
    replies[id] = std::vector<uint8_t>(packet.GetData(), packet.GetData() + packet.GetSize());
  }
  void OnRequestSent(Connection&, const uint64_t& id, RequestContext context) override {
    std::lock_guard<std::mutex> hold(mutex);
    sent.emplace_back(id, context);
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex);
    return replies.size();
  }
  std::mutex mutex;
  std::map<uint64_t, std::vector<uint8_t>> replies;
  std::vector<std::pair<uint64_t, RequestContext>> sent;
};

class ConnectionTest : public ::testing::Test {
 protected:
  // A connection over the peer's other end, with the recorder as both handlers.
  void Make(bool open = true, uint8_t administrator = 0) {
    ConnectionInfo info;
    info.IsAdministrator = administrator;
    ASSERT_FALSE(CreateStreamSocketConnection(peer.TakeStream(), info, connection));
    connection->SetStatusHandler(&recorder);
    connection->SetRequestHandler(&recorder);
    if (open) connection->Open();
  }
  void Unmake() {
    if (connection == nullptr) return;
    connection->SetRequestHandler(nullptr);
    connection->SetStatusHandler(nullptr);
    connection.reset();
  }
  void TearDown() override { Unmake(); }

  TestSupport::Watchdog watchdog;
  PacketPeer peer;
  Recorder recorder;
  std::unique_ptr<Connection> connection;
};

const std::vector<uint8_t> kBody{'a', 'b', 'c'};

// An open connection over `link` reporting to `seen`, its ClientInfo already read by the peer;
// null when that failed.
std::unique_ptr<Connection> OpenOver(PacketPeer& link, Recorder& seen) {
  std::unique_ptr<Connection> made;
  if (CreateStreamSocketConnection(link.TakeStream(), ConnectionInfo(), made)) return nullptr;
  made->SetStatusHandler(&seen);
  made->SetRequestHandler(&seen);
  made->Open();
  RawPacket info;
  if (!link.Read(info)) return nullptr;
  return made;
}

TEST_F(ConnectionTest, SendsItsClientInfoFirstAndNumbersRequestsFromTwo) {
  Make();
  RawPacket info;
  ASSERT_TRUE(peer.Read(info));
  const std::vector<uint8_t> expected{0x02, 0x00, 0x00, 0x00, 0x3B, 0x5F, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x02};
  EXPECT_EQ(velrun_test::EncodeRawPacket(info), expected);

  auto replies = std::make_shared<Replies>();
  EXPECT_TRUE(connection->SendRequest(PacketDataProxy(kBody.data(), 3), replies, 77));
  RawPacket request;
  ASSERT_TRUE(peer.Read(request));
  EXPECT_EQ(request.kind, kPacketRequest);
  EXPECT_EQ(request.id, 2u);
  EXPECT_EQ(request.body, kBody);
  ASSERT_EQ(replies->sent.size(), 1u);
  EXPECT_EQ(replies->sent[0], std::make_pair(uint64_t{2}, RequestContext{77}));

  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketReply, 2, {'x', 'y'}}));
  ASSERT_TRUE(Eventually([&] { return replies->Count() == 1; }));
  EXPECT_EQ(replies->replies[2], (std::vector<uint8_t>{'x', 'y'}));
  // A second reply to the same id finds nobody waiting.
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketReply, 2, {'z'}}));
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketCancel, 9, {}}));
  ASSERT_TRUE(Eventually([&] { return recorder.Cancels() == 1; }));
  EXPECT_EQ(replies->replies[2], (std::vector<uint8_t>{'x', 'y'}));
}

TEST_F(ConnectionTest, AnAdministratorSenderSetsFlagBitZero) {
  Make(false, 1);
  RawPacket info;
  ASSERT_TRUE(peer.Read(info));
  EXPECT_EQ(info.body[4], 0x03);
}

TEST_F(ConnectionTest, IsOpenBeforeOpenAndNoOnClosedAfterClose) {
  Make(false);
  EXPECT_TRUE(connection->IsOpen());
  connection->Open();
  RawPacket info;
  ASSERT_TRUE(peer.Read(info));
  connection->Close();
  EXPECT_FALSE(connection->IsOpen());
  EXPECT_TRUE(peer.SeesEnd());
  auto replies = std::make_shared<Replies>();
  EXPECT_FALSE(connection->SendRequest(PacketDataProxy(kBody.data(), 3), replies, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder.closed.load(), 0);
}

TEST_F(ConnectionTest, ABadHeaderClosesTheLinkWithoutAReply) {
  struct Case {
    uint32_t version;
    uint16_t signature;
    Common::Msg::Id text;
  };
  const Case cases[] = {
      {1, 0x1234, Common::Msg::ConnectivityWrongVersion},
      {1, 0x5F3B, Common::Msg::ConnectivityWrongVersion},
      {3, 0x5F3B, Common::Msg::ConnectivityWrongVersion},
      {3, 0x1234, Common::Msg::ConnectivityWrongSignature},
      {2, 0x1234, Common::Msg::ConnectivityWrongSignature},
  };
  for (const Case& c : cases) {
    velrun_test::TraceCapture trace;
    PacketPeer link;
    Recorder seen;
    std::unique_ptr<Connection> made = OpenOver(link, seen);
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(link.Send({c.version, c.signature, kPacketRequest, 5, {1, 2, 3}}));
    EXPECT_TRUE(link.SeesEnd());
    ASSERT_TRUE(Eventually([&] { return seen.closed.load() == 1; }));
    EXPECT_FALSE(made->IsOpen());
    EXPECT_EQ(seen.Requests(), 0u);
    bool traced = false;
    for (const auto& entry : trace.Errors()) {
      if (entry.second.GetCode() == kErrorConnectivity &&
          entry.second.GetText() == Common::CatalogueText(c.text)) {
        traced = entry.first == 3;
      }
    }
    EXPECT_TRUE(traced) << c.version << " " << c.signature;
    made->SetRequestHandler(nullptr);
    made->SetStatusHandler(nullptr);
  }
}

// Whatever a request handler throws ends its link with an error, then OnClosed once; the process
// and the other links live on.
TEST_F(ConnectionTest, AHandlersExceptionEndsItsLinkWithItsTextAndOnClosedOnce) {
  struct Case {
    std::function<void()> thrower;
    uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {[] { throw std::out_of_range("stoul"); }, kErrorConnectivity, "stoul"},
      {[] { throw std::runtime_error("handler failed"); }, kErrorConnectivity, "handler failed"},
      {[] { throw Common::Error::CreateWithAnsiText(0, 0xAD0001, "Wrong formatter version."); }, 0xAD0001,
       "Wrong formatter version."},
      {[] { throw std::bad_alloc(); }, 2, Common::ToUtf8(Common::CatalogueText(Common::Msg::NetworkNotEnoughMemory))},
  };
  for (const Case& c : cases) {
    PacketPeer link;
    Recorder seen;
    seen.on_request = [&](Connection&, uint64_t) { c.thrower(); };
    std::unique_ptr<Connection> made = OpenOver(link, seen);
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(link.Send({2, 0x5F3B, kPacketRequest, 5, {1, 2, 3}}));
    EXPECT_TRUE(link.SeesEnd()) << c.text;
    ASSERT_TRUE(Eventually([&] { return seen.closed.load() == 1; })) << c.text;
    EXPECT_FALSE(made->IsOpen());
    {
      std::lock_guard<std::mutex> hold(seen.mutex);
      ASSERT_EQ(seen.errors.size(), 1u) << c.text;
      EXPECT_EQ(seen.errors[0].GetCode(), c.code);
      EXPECT_EQ(Common::ToUtf8(seen.errors[0].GetText()), c.text);
    }
    made->Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.closed.load(), 1) << c.text;
    made->SetRequestHandler(nullptr);
    made->SetStatusHandler(nullptr);
  }
}

TEST_F(ConnectionTest, AnAnnouncedLengthAboveTheMaximumClosesTheLink) {
  Make();
  RawPacket info;
  ASSERT_TRUE(peer.Read(info));
  std::vector<uint8_t> bytes = velrun_test::EncodeRawPacket({2, 0x5F3B, kPacketRequest, 3, {}});
  Network::StoreLE32(bytes.data() + 15, 0xFFFFFFF0u);
  ASSERT_TRUE(peer.Write(bytes));
  EXPECT_TRUE(peer.SeesEnd());
  ASSERT_TRUE(Eventually([&] { return recorder.closed.load() == 1; }));
  EXPECT_EQ(recorder.Requests(), 0u);
}

TEST_F(ConnectionTest, TheMaximumPacketSizeIsASetting) {
  EXPECT_EQ(GetMaxPacketSize(), kDefaultMaxPacketSize);
  SetMaxPacketSize(64);
  Make();
  RawPacket info;
  ASSERT_TRUE(peer.Read(info));
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketRequest, 3, std::vector<uint8_t>(64, 1)}));
  ASSERT_TRUE(Eventually([&] { return recorder.Requests() == 1; }));
  peer.Send({2, 0x5F3B, kPacketRequest, 4, std::vector<uint8_t>(65, 1)});
  EXPECT_TRUE(peer.SeesEnd());
  SetMaxPacketSize(0);
  EXPECT_EQ(recorder.Requests(), 1u);
  EXPECT_EQ(GetMaxPacketSize(), kDefaultMaxPacketSize);
}

TEST_F(ConnectionTest, ABodyLargerThanItsBufferArrivesWhole) {
  Make();
  RawPacket info;
  ASSERT_TRUE(peer.Read(info));
  std::vector<uint8_t> big(300 * 1024 + 7);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
  std::thread writer([&] { EXPECT_TRUE(peer.Send({2, 0x5F3B, kPacketRequest, 3, big})); });
  ASSERT_TRUE(Eventually([&] { return recorder.Requests() == 1; }));
  writer.join();
  EXPECT_EQ(recorder.requests[0].second, big);
}

// The reader takes what is there, past the end of its packet: packets that run together in one
// write, or are cut anywhere (inside a header, its length, its body), still arrive whole and in
// order, a body larger than the reader's first buffer among them.
TEST_F(ConnectionTest, PacketsRunTogetherOrCutAnywhereArriveWholeAndInOrder) {
  std::vector<RawPacket> packets;
  std::vector<uint8_t> stream;
  const size_t sizes[] = {3, 0, 1, 5000, 2, 0, 70000, 19, 4};
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
    std::vector<uint8_t> body(sizes[i]);
    for (size_t b = 0; b < body.size(); ++b) body[b] = static_cast<uint8_t>(i * 7 + b * 13);
    packets.push_back({2, 0x5F3B, kPacketRequest, 100 + i, body});
    const std::vector<uint8_t> bytes = velrun_test::EncodeRawPacket(packets.back());
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  // Each case: the cut points of the stream, written one piece at a time with a pause between.
  const std::vector<std::vector<size_t>> cases = {
      {},                            // all in one write
      {1, 7, 15, 16, 19, 21, 22},    // the first header and length byte by byte, the body after
      {25, 41, 60, 5100, 5110},      // cuts inside headers and inside the large body
      {61},                          // a cut right at a packet's end
  };
  for (const std::vector<size_t>& cuts : cases) {
    PacketPeer link;
    Recorder seen;
    std::unique_ptr<Connection> made = OpenOver(link, seen);
    ASSERT_NE(made, nullptr);
    size_t from = 0;
    for (size_t cut : cuts) {
      ASSERT_TRUE(link.Write(std::vector<uint8_t>(stream.begin() + from, stream.begin() + cut)));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      from = cut;
    }
    ASSERT_TRUE(link.Write(std::vector<uint8_t>(stream.begin() + from, stream.end())));
    ASSERT_TRUE(Eventually([&] { return seen.Requests() == packets.size(); })) << cuts.size();
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(seen.requests[i].first, packets[i].id);
      EXPECT_EQ(seen.requests[i].second, packets[i].body) << i;
    }
    // The link goes on: a reply to a request sent afterwards still finds its handler.
    auto replies = std::make_shared<Replies>();
    ASSERT_TRUE(made->SendRequest(PacketDataProxy(kBody.data(), 3), replies, 0));
    RawPacket request;
    ASSERT_TRUE(link.Read(request));
    ASSERT_TRUE(link.Send({2, 0x5F3B, kPacketReply, request.id, {'x'}}));
    EXPECT_TRUE(Eventually([&] { return replies->Count() == 1; }));
    EXPECT_EQ(seen.closed.load(), 0);
    made->SetRequestHandler(nullptr);
    made->SetStatusHandler(nullptr);
  }
}

// A body given in two pieces leaves as one body, byte for byte what the joined body gives.
TEST_F(ConnectionTest, ABodyInTwoPiecesLeavesAsOne) {
  Make();
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  const std::vector<uint8_t> head{1, 2, 3, 4, 5}, rest(3000, 9);
  std::vector<uint8_t> joined = head;
  joined.insert(joined.end(), rest.begin(), rest.end());
  const PacketDataProxy head_piece(head.data(), 5), rest_piece(rest.data(), 3000), none;
  auto replies = std::make_shared<Replies>();
  ASSERT_TRUE(connection->SendRequest(head_piece, rest_piece, replies, 5));
  ASSERT_TRUE(connection->SendRequest(none, head_piece, replies, 0));
  ASSERT_TRUE(connection->SendRequest(head_piece, none, replies, 0));
  connection->SendReply(77, head_piece, rest_piece);
  // A piece that claims bytes it does not point at sends nothing and leaves the link usable.
  EXPECT_FALSE(connection->SendRequest(PacketDataProxy(nullptr, 4), rest_piece, replies, 0));
  connection->SendReply(78, head_piece, PacketDataProxy(nullptr, 1));
  ASSERT_TRUE(connection->SendRequest(none, none, replies, 0));

  const std::vector<std::pair<uint8_t, std::vector<uint8_t>>> expected = {
      {kPacketRequest, joined}, {kPacketRequest, head}, {kPacketRequest, head}, {kPacketReply, joined},
      {kPacketRequest, {}}};
  for (const auto& want : expected) {
    ASSERT_TRUE(peer.Read(packet));
    EXPECT_EQ(packet.kind, want.first);
    EXPECT_EQ(packet.body, want.second);
  }
  EXPECT_EQ(packet.id, 6u);  // the refused request took id 5 without sending it
  ASSERT_EQ(replies->sent.size(), 4u);
  EXPECT_EQ(replies->sent[0], std::make_pair(uint64_t{2}, RequestContext{5}));
  EXPECT_TRUE(connection->IsOpen());
}

TEST_F(ConnectionTest, EmptyBodiesUnknownKindsOneWaysAndClientInfo) {
  Make();
  RawPacket info;
  ASSERT_TRUE(peer.Read(info));
  ASSERT_TRUE(peer.Send({2, 0x5F3B, 6, 40, {1, 2, 3, 4}}));  // read whole and dropped
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketRequest, 41, {}}));
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketOneWay, 42, {9}}));
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketClientInfo, 1, {8, 0, 0, 0, 3, 0, 1, 3}}));
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketClientInfo, 1, {8, 0, 0, 0, 0, 0, 1}}));  // 7 bytes: unchanged
  ASSERT_TRUE(Eventually([&] { return recorder.Infos() == 2; }));
  ASSERT_EQ(recorder.Requests(), 1u);
  EXPECT_EQ(recorder.requests[0].first, 41u);
  EXPECT_TRUE(recorder.requests[0].second.empty());
  EXPECT_EQ(recorder.one_ways, std::vector<uint64_t>{42});
  for (const ConnectionInfo& seen : recorder.infos) {
    EXPECT_EQ(seen.IsAdministrator, 1);
    EXPECT_EQ(seen.HighestVersion, 3);
  }
  EXPECT_EQ(connection->GetClientInfo().HighestVersion, 3);
  EXPECT_EQ(connection->GetId(), ~uint64_t{0});
  EXPECT_TRUE(connection->IsOpen());
}

TEST_F(ConnectionTest, ForgottenAndOrphanedRepliesAreDropped) {
  Make();
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  auto replies = std::make_shared<Replies>();
  ASSERT_TRUE(connection->SendRequest(PacketDataProxy(kBody.data(), 3), replies, 0));  // id 2
  EXPECT_TRUE(connection->ForgetReply(2));
  EXPECT_TRUE(connection->ForgetReply(12345));
  {
    auto gone = std::make_shared<Replies>();
    std::weak_ptr<ReplyHandler> weak = gone;
    gone.reset();
    EXPECT_TRUE(connection->SendRequest(PacketDataProxy(kBody.data(), 3), weak, 0));  // id 3, still written
  }
  ASSERT_TRUE(connection->SendRequest(PacketDataProxy(kBody.data(), 3), replies, 0));  // id 4
  for (uint64_t id : {2, 3, 4}) {
    ASSERT_TRUE(peer.Read(packet));
    EXPECT_EQ(packet.id, id);
  }
  for (uint64_t id : {2, 3, 4}) ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketReply, id, {static_cast<uint8_t>(id)}}));
  ASSERT_TRUE(Eventually([&] { return replies->Count() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(replies->replies.count(4), 1u);
  EXPECT_EQ(replies->replies.size(), 1u);
}

TEST_F(ConnectionTest, DestroyingCancelsThePendingRequestsTowardsThePeer) {
  Make();
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  auto replies = std::make_shared<Replies>();
  ASSERT_TRUE(connection->SendRequest(PacketDataProxy(kBody.data(), 3), replies, 0));
  ASSERT_TRUE(connection->SendRequest(PacketDataProxy(kBody.data(), 3), replies, 0));
  Unmake();
  std::vector<uint64_t> cancelled;
  while (peer.Read(packet, 2000)) {
    if (packet.kind == kPacketCancel) {
      EXPECT_TRUE(packet.body.empty());
      cancelled.push_back(packet.id);
    }
  }
  EXPECT_EQ(cancelled, (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(replies->Count(), 0u);
}

TEST_F(ConnectionTest, AFailedClientInfoLeavesItOpenButUnableToSend) {
  peer.Close();
  Make();
  EXPECT_TRUE(connection->IsOpen());
  auto replies = std::make_shared<Replies>();
  EXPECT_FALSE(connection->SendRequest(PacketDataProxy(kBody.data(), 3), replies, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(recorder.closed.load(), 0);
}

TEST_F(ConnectionTest, TheEndOfTheStreamIsReportedOnce) {
  Make();
  peer.Close();
  ASSERT_TRUE(Eventually([&] { return recorder.closed.load() == 1; }));
  EXPECT_FALSE(connection->IsOpen());
  connection->Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(recorder.closed.load(), 1);
}

TEST_F(ConnectionTest, ManyThreadsSendingKeepEveryPacketWhole) {
  Make();
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::vector<uint8_t> body(1000 + 37 * i, static_cast<uint8_t>(t));
        const PacketDataProxy packet(body.data(), static_cast<uint32_t>(body.size()));
        if (!connection->SendRequest(packet, std::weak_ptr<ReplyHandler>(), 0)) ++failures;
      }
    });
  }
  std::set<uint64_t> ids;
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_TRUE(peer.Read(packet));
    ASSERT_EQ(packet.kind, kPacketRequest);
    ASSERT_GE(packet.body.size(), 1000u);
    ASSERT_EQ((packet.body.size() - 1000) % 37, 0u);
    for (uint8_t byte : packet.body) ASSERT_EQ(byte, packet.body[0]);
    ids.insert(packet.id);
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(ConnectionTest, AConnectionDestroyedFromItsOwnCallbackEndsCleanly) {
  Make();
  Common::Event done(true, false);
  recorder.on_request = [&](Connection&, uint64_t) {
    connection->SetRequestHandler(nullptr);
    connection->SetStatusHandler(nullptr);
    connection.reset();
    done.Set();
  };
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketRequest, 7, {1}}));
  ASSERT_TRUE(done.TimedWait(10000));
  EXPECT_TRUE(peer.SeesEnd());
}

TEST_F(ConnectionTest, ClearingAHandlerWaitsForItsRunningCallback) {
  Make();
  Common::Event entered(true, false);
  Common::Event release(true, false);
  std::atomic<bool> returned{false};
  recorder.on_request = [&](Connection&, uint64_t) {
    entered.Set();
    release.TimedWait(10000);
    returned = true;
  };
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketRequest, 7, {1}}));
  ASSERT_TRUE(entered.TimedWait(10000));
  std::thread clearer([&] {
    connection->SetRequestHandler(nullptr);
    EXPECT_TRUE(returned.load());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  release.Set();
  clearer.join();
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketRequest, 8, {2}}));
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketClientInfo, 1, {8, 0, 0, 0, 3, 0, 1, 2}}));
  ASSERT_TRUE(Eventually([&] { return recorder.Infos() == 1; }));
  EXPECT_EQ(recorder.Requests(), 1u);
}

// The peer answers every request with its body, on a thread of its own, until the link ends.
class EchoingPeer {
 public:
  explicit EchoingPeer(PacketPeer& link) : thread_([&link] {
      RawPacket packet;
      while (link.Read(packet, 20000)) {
        if (packet.kind == kPacketRequest && !link.Send({2, 0x5F3B, kPacketReply, packet.id, packet.body})) return;
      }
    }) {}
  ~EchoingPeer() { thread_.join(); }

 private:
  std::thread thread_;
};

// Replies with the thread each ran on.
class ThreadReplies : public ReplyHandler {
 public:
  void OnReply(Connection&, const uint64_t& id, const Packet&) override {
    std::lock_guard<std::mutex> hold(mutex);
    threads[id] = std::this_thread::get_id();
  }
  void OnRequestSent(Connection&, const uint64_t&, RequestContext) override {}
  bool Has(uint64_t id) {
    std::lock_guard<std::mutex> hold(mutex);
    return threads.count(id) != 0;
  }
  std::mutex mutex;
  std::map<uint64_t, std::thread::id> threads;
};

// Calls in a row: once the reader thread handed the turn over, each caller reads its own reply.
// Callers on several threads share the turn, and every reply reaches its own handler.
TEST_F(ConnectionTest, CallersWaitingForTheirRepliesReadThemThemselves) {
  Make();
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  EchoingPeer echo(peer);
  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  std::atomic<int> failures{0}, on_caller{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      auto replies = std::make_shared<ThreadReplies>();
      for (int i = 0; i < kCalls; ++i) {
        const std::vector<uint8_t> body(1 + 100 * i, static_cast<uint8_t>(t));
        size_t before;
        {
          std::lock_guard<std::mutex> hold(replies->mutex);
          before = replies->threads.size();
        }
        if (!connection->SendRequest(PacketDataProxy(body.data(), static_cast<uint32_t>(body.size())), replies, 0) ||
            !connection->ReadUntil([&] {
              std::lock_guard<std::mutex> hold(replies->mutex);
              return replies->threads.size() > before;
            })) {
          ++failures;
          return;
        }
      }
      for (const auto& entry : replies->threads) on_caller += entry.second == std::this_thread::get_id();
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(on_caller.load(), 0);

  // The reader thread takes the turn back for what nobody waits for.
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketRequest, 9999, {1}}));
  EXPECT_TRUE(Eventually([&] { return recorder.Requests() == 1; }));
  Unmake();  // the peer's end of the stream ends the echo
}

// A wait that the link's end cuts short answers false; one inside a callback reads nothing and
// answers at once; a reply read on the caller's thread may drop the connection.
TEST_F(ConnectionTest, ReadUntilEndsWithTheLinkInCallbacksAndWithTheConnection) {
  Make();
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  std::atomic<int> inner{-1};
  recorder.on_request = [&](Connection& link, uint64_t) { inner = link.ReadUntil([] { return false; }) ? 1 : 0; };
  ASSERT_TRUE(peer.Send({2, 0x5F3B, kPacketRequest, 7, {1}}));
  ASSERT_TRUE(connection->ReadUntil([&] { return inner.load() != -1; }));
  EXPECT_EQ(inner.load(), 0);

  class Dropper : public ThreadReplies {
   public:
    explicit Dropper(std::unique_ptr<Connection>& connection) : connection_(connection) {}
    void OnReply(Connection& connection, const uint64_t& id, const Packet& packet) override {
      connection_->SetRequestHandler(nullptr);
      connection_->SetStatusHandler(nullptr);
      connection_.reset();
      ThreadReplies::OnReply(connection, id, packet);
    }

   private:
    std::unique_ptr<Connection>& connection_;
  };
  auto dropper = std::make_shared<Dropper>(connection);
  ASSERT_TRUE(connection->SendRequest(PacketDataProxy(kBody.data(), 3), dropper, 0));
  ASSERT_TRUE(peer.Read(packet));
  // The reply comes once the caller waits, so that the proxy it called is still there.
  Connection* raw = connection.get();
  std::atomic<bool> waiting{false};
  std::thread replier([&] {
    while (!waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    peer.Send({2, 0x5F3B, kPacketReply, packet.id, {}});
  });
  EXPECT_TRUE(raw->ReadUntil([&] {
    waiting = true;
    return dropper->Has(packet.id);
  }));
  replier.join();
  EXPECT_EQ(connection, nullptr);
  EXPECT_TRUE(peer.SeesEnd());

  PacketPeer other;
  Recorder seen;
  std::unique_ptr<Connection> cut = OpenOver(other, seen);
  ASSERT_NE(cut, nullptr);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    other.Close();
  });
  EXPECT_FALSE(cut->ReadUntil([] { return false; }));
  closer.join();
  EXPECT_TRUE(Eventually([&] { return seen.closed.load() == 1; }));
  cut->SetRequestHandler(nullptr);
  cut->SetStatusHandler(nullptr);
}

// The peer's session keeps every channel the client opens.
class KeptChannels : public Network::Session::OnChannelCallback {
 public:
  void OnChannel(Network::Session*, std::unique_ptr<Network::ChannelProxy> proxy, const uint8_t* data,
                 size_t length) override {
    std::lock_guard<std::mutex> hold(mutex);
    channels[std::string(reinterpret_cast<const char*>(data), length)] = std::move(proxy);
  }
  // The session hands a channel over after its accept has gone out, so the opener may get there
  // first: wait for it.
  std::unique_ptr<Network::ChannelProxy> Take(const std::string& name) {
    std::unique_ptr<Network::ChannelProxy> taken;
    Eventually([&] {
      std::lock_guard<std::mutex> hold(mutex);
      auto found = channels.find(name);
      if (found == channels.end()) return false;
      taken = std::move(found->second);
      channels.erase(found);
      return true;
    });
    return taken;
  }
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Network::ChannelProxy>> channels;
};

// A client session and the peer's over a Unix socket pair; the peer keeps every channel it is offered.
class ConnectionOverAChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    peer = Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(ends[1]), &peer_channels, nullptr,
                                  0, std::make_unique<Network::DefaultBufferAllocator>());
    client = Network::CreateSession(std::make_unique<Network::InterruptibleSocketImpl>(ends[0]), nullptr, nullptr, 0,
                                    std::make_unique<Network::DefaultBufferAllocator>());
  }

  TestSupport::Watchdog watchdog;
  KeptChannels peer_channels;
  std::shared_ptr<Network::Session> peer;
  std::shared_ptr<Network::Session> client;
};

// A connection over one channel of a session names the session's carrier as its socket; when that
// connection ends (here after the peer closed its channel, so no receive is under way to interrupt)
// the carrier stays with the session's other channels.
TEST_F(ConnectionOverAChannelTest, ItsEndLeavesTheCarrierToTheSessionsOtherChannels) {
  std::unique_ptr<Network::ChannelProxy> carried = client->OpenChannel("one", 3, true);
  std::unique_ptr<Network::ChannelProxy> other = client->OpenChannel("two", 3, true);
  ASSERT_TRUE(carried != nullptr && other != nullptr);
  ASSERT_NE(carried->GetSocket(), nullptr);

  Recorder recorder;
  std::unique_ptr<Connection> connection;
  ASSERT_FALSE(CreateStreamSocketConnection(std::move(carried), ConnectionInfo(), connection));
  connection->SetStatusHandler(&recorder);
  connection->Open();
  std::unique_ptr<Network::ChannelProxy> peer_end = peer_channels.Take("one");
  ASSERT_NE(peer_end, nullptr);
  peer_end.reset();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> hold(recorder.mutex);
    return recorder.closed > 0 || !recorder.errors.empty();
  }));
  connection->SetStatusHandler(nullptr);
  connection.reset();

  std::unique_ptr<Network::ChannelProxy> peer_other = peer_channels.Take("two");
  ASSERT_NE(peer_other, nullptr);
  ASSERT_TRUE(other->SendBytes("still", 5));
  char got[5] = {};
  EXPECT_EQ(peer_other->Receive(got, 5, nullptr, 0, false), 5u);
  EXPECT_EQ(std::string(got, 5), "still");
  EXPECT_NE(client->OpenChannel("three", 5, true), nullptr);
  other.reset();
  peer_other.reset();
  client->Close();
  peer->Close();
}

// Sends one request packet with id `id` over a raw channel end.
bool SendRequestPacket(Network::ChannelProxy& end, uint64_t id) {
  PacketHeader header;
  header.kind = kPacketRequest;
  header.id = id;
  uint8_t frame[kPacketHeaderSize + kPacketLengthSize + 1];
  header.Encode(frame);
  Network::StoreLE32(frame + kPacketHeaderSize, 1);
  frame[kPacketHeaderSize + kPacketLengthSize] = 7;
  return end.SendBytes(frame, sizeof frame);
}

// A connection over a channel opened for a caller that reads (CallerReadsScope) starts no reader
// thread while the caller reads or the scope lives; what comes once neither does, or what the scope
// left unread, starts it; and it reads on to the channel's end.
TEST_F(ConnectionOverAChannelTest, OpenedForACallerItsReaderThreadStartsOnlyForWhatNobodyReads) {
  Common::DeferredReleaseService& service = Common::DeferredReleaseService::Instance();

  struct Link {
    std::thread::id Thread(size_t i) {
      std::lock_guard<std::mutex> hold(mutex);
      return threads.at(i);
    }
    size_t Dispatched() {
      std::lock_guard<std::mutex> hold(mutex);
      return threads.size();
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;  // the threads requests were dispatched on
    Recorder recorder;
    std::unique_ptr<Network::ChannelProxy> peer_end;
    std::unique_ptr<Connection> connection;  // goes first
  };
  const auto open = [&](Link& link, const std::string& name) {
    std::unique_ptr<Network::ChannelProxy> channel = client->OpenChannel(name.data(), name.size(), true);
    ASSERT_NE(channel, nullptr);
    ASSERT_FALSE(CreateStreamSocketConnection(std::move(channel), ConnectionInfo(), link.connection));
    link.recorder.on_request = [&link](Connection&, uint64_t) {
      std::lock_guard<std::mutex> hold(link.mutex);
      link.threads.push_back(std::this_thread::get_id());
    };
    link.connection->SetStatusHandler(&link.recorder);
    link.connection->SetRequestHandler(&link.recorder);
    link.connection->Open();
    link.peer_end = peer_channels.Take(name);
    ASSERT_NE(link.peer_end, nullptr);
  };
  const uint64_t started = service.StartedCount();

  // The caller reads what comes while it waits; the scope ends with nothing unread: no thread.
  Link read;
  {
    const CallerReadsScope caller_reads;
    open(read, "read");
    ASSERT_TRUE(SendRequestPacket(*read.peer_end, 2));
    ASSERT_TRUE(read.connection->ReadUntil([&] { return read.Dispatched() == 1; }));
    EXPECT_EQ(read.Thread(0), std::this_thread::get_id());
  }
  EXPECT_EQ(service.StartedCount(), started);
  // A packet nobody waits for starts the reader thread.
  ASSERT_TRUE(SendRequestPacket(*read.peer_end, 3));
  ASSERT_TRUE(Eventually([&] { return read.Dispatched() == 2; }));
  EXPECT_NE(read.Thread(1), std::this_thread::get_id());
  EXPECT_EQ(service.StartedCount(), started + 1);

  // What comes while the scope lives waits for its end, then the reader thread reads it.
  Link held;
  {
    const CallerReadsScope caller_reads;
    open(held, "held");
    ASSERT_TRUE(SendRequestPacket(*held.peer_end, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(held.Dispatched(), 0u);
    EXPECT_EQ(service.StartedCount(), started + 1);
  }
  ASSERT_TRUE(Eventually([&] { return held.Dispatched() == 1; }));
  EXPECT_NE(held.Thread(0), std::this_thread::get_id());
  EXPECT_EQ(service.StartedCount(), started + 2);

  // Both read on to the end of their channel.
  read.peer_end.reset();
  held.peer_end.reset();
  EXPECT_TRUE(Eventually([&] { return read.recorder.closed.load() == 1 && held.recorder.closed.load() == 1; }));
  for (Link* link : {&read, &held}) {
    link->connection->SetRequestHandler(nullptr);
    link->connection->SetStatusHandler(nullptr);
    link->connection.reset();
  }
  client->Close();
  peer->Close();
}

}  // namespace
}  // namespace Connectivity
