#include "binding/conversation_impl.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "binding/echo_request.h"
#include "common/message_catalogue.h"
#include "common/watchdog.h"
#include "communication/errors.h"
#include "connectivity/stream_socket_connection.h"
#include "network/interruptible_socket.h"
#include "support/packet_peer.h"

namespace Communication {
namespace {

using velrun_test::EchoRequest;
using velrun_test::PacketPeer;
using velrun_test::RawPacket;

template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

std::unique_ptr<Connectivity::Connection> Connect(std::unique_ptr<Network::StreamSocket> stream) {
  std::unique_ptr<Connectivity::Connection> connection;
  EXPECT_FALSE(Connectivity::CreateStreamSocketConnection(std::move(stream), Connectivity::ConnectionInfo(), connection));
  return connection;
}

// The serving side's handler: records and, unless told otherwise, echoes requests.
class Server : public ConversationHandler {
 public:
  void OnRequest(Conversation& conversation, const uint64_t& id, RequestMessage& request,
                 const uint64_t& reference) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      requests.push_back({id, request.GetComponentId(), request.GetMethodId(), reference});
    }
    if (!answer) return;
    const Connectivity::Packet& body = request.GetBody();
    auto reply = MessageFactoryImpl().CreateReply(Common::Error(), body.GetData(), body.GetSize());
    conversation.SendReply(*reply, id);
  }
  void OnClosed(const Common::GuidTemplate&) override { ++closed; }
  void OnCancel(const Common::GuidTemplate& conversation, const uint64_t& cancel, const uint64_t& target) override {
    std::lock_guard<std::mutex> hold(mutex);
    cancels.push_back({cancel, target});
    cancel_conversation = conversation;
  }
  void OnError(const Common::Error& error) override {
    std::lock_guard<std::mutex> hold(mutex);
    errors.push_back(error.GetCode());
  }
  size_t Requests() {
    std::lock_guard<std::mutex> hold(mutex);
    return requests.size();
  }
  size_t Errors() {
    std::lock_guard<std::mutex> hold(mutex);
    return errors.size();
  }

  struct Seen {
    uint64_t id;
    uint32_t component, method;
    uint64_t reference;
  };
  std::mutex mutex;
  std::atomic<bool> answer{true};
  std::atomic<int> closed{0};
  std::vector<Seen> requests;
  std::vector<std::pair<uint64_t, uint64_t>> cancels;
  Common::GuidTemplate cancel_conversation;
  std::vector<uint32_t> errors;
};

class Caller : public RequestHandler {
 public:
  void OnReply(Conversation&, const uint64_t& id, ReplyMessage& reply) override {
    std::lock_guard<std::mutex> hold(mutex);
    const Connectivity::Packet& body = reply.GetBody();
    replies.push_back({id, std::vector<uint8_t>(body.GetData(), body.GetData() + body.GetSize())});
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(mutex);
    return replies.size();
  }
  std::mutex mutex;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> replies;
};

uint32_t StateOf(Conversation& conversation) { return static_cast<ConversationProxy&>(conversation).GetState(); }

// A client conversation and a serving one over the two ends of a socket pair.
class ConversationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ConversationFactoryImpl factory(2);
    served = factory.Create(Connect(std::make_unique<Network::InterruptibleSocketImpl>(fds[1])), &server);
    client = factory.Create2(Connect(std::make_unique<Network::InterruptibleSocketImpl>(fds[0])));
  }
  void TearDown() override {
    client.reset();
    if (served != nullptr) served->SetHandler(nullptr);
    served.reset();
  }

  TestSupport::Watchdog watchdog;
  Server server;
  std::unique_ptr<Conversation> served;
  std::unique_ptr<Conversation> client;
};

TEST_F(ConversationTest, RequestsAndRepliesTravelWithTheirIds) {
  auto caller = std::make_shared<Caller>();
  EchoRequest request("hello");
  EXPECT_EQ(client->SendRequest(request, caller, 0), 1u);
  EXPECT_EQ(client->SendRequest(request, caller, 0), 2u);
  ASSERT_TRUE(Eventually([&] { return caller->Count() == 2; }));
  ASSERT_EQ(server.Requests(), 2u);
  EXPECT_EQ(server.requests[0].id, 1u);
  EXPECT_EQ(server.requests[0].component, 9001u);
  EXPECT_EQ(server.requests[0].method, 3u);
  EXPECT_EQ(server.requests[0].reference, 0u);
  EXPECT_EQ(caller->replies[0].first, 0u);  // replies carry message id 0
  EXPECT_FALSE(caller->replies[0].second.empty());
  EXPECT_EQ(StateOf(*client), ConversationImpl::kOpen);
}

TEST_F(ConversationTest, AClosedConversationSendsNothing) {
  auto caller = std::make_shared<Caller>();
  EchoRequest request("x");
  client->Close();  // nothing pending: state 2, nothing sent
  EXPECT_EQ(StateOf(*client), ConversationImpl::kClosing);
  EXPECT_EQ(client->SendRequest(request, caller, 0), 0u);
  EXPECT_FALSE(client->SendCancel(1, caller));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(server.closed.load(), 0);
}

TEST_F(ConversationTest, CloseWithAPendingRequestEndsClosedOnBothSides) {
  server.answer = false;
  auto caller = std::make_shared<Caller>();
  EchoRequest request("x");
  ASSERT_EQ(client->SendRequest(request, caller, 0), 1u);
  ASSERT_TRUE(Eventually([&] { return server.Requests() == 1; }));
  client->Close();
  ASSERT_TRUE(Eventually([&] { return StateOf(*client) == ConversationImpl::kClosed; }));
  EXPECT_EQ(server.closed.load(), 1);
  // The serving side moves to 3 right after it sent its answer.
  EXPECT_TRUE(Eventually([&] { return StateOf(*served) == ConversationImpl::kClosed; }));
  // A late answer to the stopped request reaches nobody.
  auto reply = MessageFactoryImpl().CreateReply(Common::Error(), "z", 1);
  static_cast<ConversationProxy&>(*served).Start();
  served->SendReply(*reply, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(caller->Count(), 0u);
}

TEST_F(ConversationTest, ACancelReachesTheHandlerWithBothIds) {
  server.answer = false;
  auto caller = std::make_shared<Caller>();
  EchoRequest request("x");
  const uint64_t id = client->SendRequest(request, caller, 0);
  ASSERT_TRUE(client->SendCancel(id, caller));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> hold(server.mutex);
    return server.cancels.size() == 1;
  }));
  EXPECT_EQ(server.cancels[0], std::make_pair(uint64_t{2}, id));
  EXPECT_EQ(server.cancel_conversation, served->GetId());  // the receiver's own id
  EXPECT_EQ(client->GetConnectionId(), ~uint64_t{0});
}

TEST_F(ConversationTest, TheEndOfTheLinkIsReportedOnceAndStops) {
  client.reset();
  ASSERT_TRUE(Eventually([&] { return server.Errors() == 1; }));
  EXPECT_EQ(server.errors[0], kErrorDisconnected);
  EXPECT_TRUE(Eventually([&] { return StateOf(*served) == ConversationImpl::kStopped; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(server.Errors(), 1u);
}

TEST_F(ConversationTest, ReplacingTheHandlerWhileRequestsArriveLosesNone) {
  // Replacing the handler from another thread while requests arrive never loses a callback's
  // handler mid-call.
  auto caller = std::make_shared<Caller>();
  EchoRequest request("x");
  std::atomic<bool> stop{false};
  Server other;
  std::thread switcher([&] {
    while (!stop) {
      served->SetHandler(&other);
      served->SetHandler(&server);
    }
  });
  for (int i = 0; i < 50; ++i) ASSERT_NE(client->SendRequest(request, caller, 0), 0u);
  ASSERT_TRUE(Eventually([&] { return caller->Count() == 50; }));
  stop = true;
  switcher.join();
  EXPECT_EQ(server.Requests() + other.Requests(), 50u);
}

// A conversation against a raw peer that writes connectivity packets itself.
class RawConversationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conversation = ConversationFactoryImpl(2).Create(Connect(peer.TakeStream()), &server);
    RawPacket info;
    ASSERT_TRUE(peer.Read(info));
    ASSERT_EQ(info.kind, Connectivity::kPacketClientInfo);
  }
  void TearDown() override {
    if (conversation != nullptr) conversation->SetHandler(nullptr);
    conversation.reset();
  }
  static std::vector<uint8_t> ConversationBytes(uint64_t message, uint64_t reference, uint32_t kind,
                                                const std::vector<uint8_t>& payload) {
    ConversationHeader header;
    header.MessageId = message;
    header.ReferenceId = reference;
    header.Kind = kind;
    ConversationPacket packet;
    packet.Build(header, Connectivity::PacketData(payload.data(), static_cast<uint32_t>(payload.size())));
    const Connectivity::Packet& whole = packet.GetWhole();
    return std::vector<uint8_t>(whole.GetData(), whole.GetData() + whole.GetSize());
  }

  TestSupport::Watchdog watchdog;
  PacketPeer peer;
  Server server;
  std::unique_ptr<Conversation> conversation;
};

const std::vector<uint8_t> kRequestV2{7, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};

TEST(ConversationHeaderTest, RendersTheGuidLittleEndianWithItsNulAndKind) {
  uint8_t raw[16];
  for (int i = 0; i < 16; ++i) raw[i] = static_cast<uint8_t>(i);
  ConversationHeader header;
  header.MessageId = 1;
  header.ReferenceId = 0x0203;
  header.ConversationId = Common::GuidTemplate::FromBytes(raw);
  header.Kind = kConversationCancel;
  uint8_t bytes[ConversationHeader::kSize];
  header.Encode(bytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 16)), "03020100-0504-0706-0809-0A0B0C0D0E0F");
  EXPECT_EQ(bytes[52], 0);
  EXPECT_EQ(bytes[53], 4);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[8], 3);
  EXPECT_EQ(bytes[9], 2);
}

TEST_F(RawConversationTest, TheFirstRequestCarriesPacketIdTwoAndMessageIdOne) {
  auto caller = std::make_shared<Caller>();
  EchoRequest request("x");
  ASSERT_EQ(conversation->SendRequest(request, caller, 0), 1u);
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  EXPECT_EQ(packet.id, 2u);
  ConversationPacket split;
  ASSERT_FALSE(split.Parse(Connectivity::PacketData(packet.body.data(), static_cast<uint32_t>(packet.body.size()))));
  EXPECT_EQ(split.GetMessageId(), 1u);
  EXPECT_EQ(split.GetKind(), kConversationRequest);
  EXPECT_EQ(split.GetBody().GetData()[0], 0x29);  // component 9001, low byte

  // A reply whose reference names another request still answers this one only.
  auto reply = MessageFactoryImpl().CreateReply(Common::Error(), "ok", 2);
  const Connectivity::Packet& encoded = reply->GetPacket(2);
  ASSERT_TRUE(peer.Send({2, 0x5F3B, Connectivity::kPacketReply, 2,
                         ConversationBytes(0, 77, kConversationReply,
                                           std::vector<uint8_t>(encoded.GetData(), encoded.GetData() + encoded.GetSize()))}));
  ASSERT_TRUE(Eventually([&] { return caller->Count() == 1; }));
}

TEST_F(RawConversationTest, AOneWayRequestIsHandledButNeverAnswered) {
  server.answer = true;
  ASSERT_TRUE(peer.Send({2, 0x5F3B, Connectivity::kPacketOneWay, 9, ConversationBytes(5, 0, 0, kRequestV2)}));
  ASSERT_TRUE(peer.Send({2, 0x5F3B, Connectivity::kPacketRequest, 10, ConversationBytes(6, 0, 0, kRequestV2)}));
  ASSERT_TRUE(Eventually([&] { return server.Requests() == 2; }));
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  EXPECT_EQ(packet.kind, Connectivity::kPacketReply);
  EXPECT_EQ(packet.id, 10u);  // only the remembered request got its reply
  ConversationPacket split;
  ASSERT_FALSE(split.Parse(Connectivity::PacketData(packet.body.data(), static_cast<uint32_t>(packet.body.size()))));
  EXPECT_EQ(split.GetReferenceId(), 6u);
  EXPECT_EQ(split.GetMessageId(), 0u);
  EXPECT_EQ(split.GetKind(), kConversationReply);
}

// A received cancel is kept for an answer only while the request it names is served, once per
// request, and goes with that request's reply: cancels from a peer never grow what a link keeps.
TEST_F(RawConversationTest, ACancelIsKeptOnlyWhileTheRequestItNamesIsServed) {
  server.answer = false;
  auto send = [&](uint64_t packet_id, uint64_t message, uint64_t reference, uint32_t kind) {
    return peer.Send({2, 0x5F3B, Connectivity::kPacketRequest, packet_id,
                      ConversationBytes(message, reference, kind,
                                        kind == kConversationCancel ? std::vector<uint8_t>() : kRequestV2)});
  };
  ASSERT_TRUE(send(10, 6, 0, kConversationRequest));
  ASSERT_TRUE(send(11, 7, 0, kConversationRequest));
  ASSERT_TRUE(Eventually([&] { return server.Requests() == 2; }));
  // Cancels naming nothing, request 6 twice, and request 7.
  const std::vector<std::pair<uint64_t, uint64_t>> cancels = {{20, 99}, {21, 6}, {22, 6}, {23, 7}};
  for (size_t i = 0; i < cancels.size(); ++i)
    ASSERT_TRUE(send(12 + i, cancels[i].first, cancels[i].second, kConversationCancel));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> hold(server.mutex);
    return server.cancels.size() == cancels.size();
  }));
  const auto reply = MessageFactoryImpl().CreateReply(Common::Error(), nullptr, 0);
  // Request 7 is answered before its cancel: the cancel went with it.
  for (const uint64_t id : {20, 21, 22, 7, 23, 6, 21}) conversation->SendReply(*reply, id);
  ASSERT_TRUE(send(30, 8, 0, kConversationRequest));
  ASSERT_TRUE(Eventually([&] { return server.Requests() == 3; }));
  conversation->SendReply(*reply, 8);
  std::vector<uint64_t> answered;
  for (RawPacket packet; answered.empty() || answered.back() != 30;) {
    ASSERT_TRUE(peer.Read(packet));
    answered.push_back(packet.id);
  }
  EXPECT_EQ(answered, (std::vector<uint64_t>{13, 11, 10, 30}));
}

TEST_F(RawConversationTest, UndecodablePacketsReachOnErrorAndCloseTheLink) {
  struct Case {
    std::vector<uint8_t> body;
    uint32_t code;
  };
  const std::vector<uint8_t> short_request = ConversationBytes(5, 0, 0, {1, 2, 3});
  const Case cases[] = {
      {std::vector<uint8_t>(56, 0), kErrorShortPacket},
      {short_request, kErrorShortRequest},
  };
  for (const Case& c : cases) {
    PacketPeer link;
    Server seen;
    auto made = ConversationFactoryImpl(2).Create(Connect(link.TakeStream()), &seen);
    RawPacket info;
    ASSERT_TRUE(link.Read(info));
    ASSERT_TRUE(link.Send({2, 0x5F3B, Connectivity::kPacketRequest, 3, c.body}));
    EXPECT_TRUE(link.SeesEnd());
    ASSERT_TRUE(Eventually([&] { return seen.Errors() >= 1; }));
    EXPECT_EQ(seen.errors[0], c.code);
    EXPECT_EQ(seen.Requests(), 0u);
    made->SetHandler(nullptr);
  }
}

TEST_F(RawConversationTest, APeerAnnouncingVersionThreeBreaksEverySend) {
  ASSERT_TRUE(peer.Send({2, 0x5F3B, Connectivity::kPacketClientInfo, 1, {8, 0, 0, 0, 2, 0, 1, 3}}));
  auto caller = std::make_shared<Caller>();
  EchoRequest request("x");
  ASSERT_TRUE(Eventually([&] {
    try {
      conversation->SendRequest(request, caller, 0);
      return false;
    } catch (const Common::Error& error) {
      return error.GetCode() == kErrorUnsupportedVersion;
    }
  }));
}

TEST_F(RawConversationTest, AReceivedCloseIsAnsweredOnlyWithAHandler) {
  ASSERT_TRUE(peer.Send({2, 0x5F3B, Connectivity::kPacketRequest, 4, ConversationBytes(8, 0, kConversationClose, {})}));
  RawPacket packet;
  ASSERT_TRUE(peer.Read(packet));
  EXPECT_EQ(packet.kind, Connectivity::kPacketReply);
  EXPECT_EQ(packet.id, 4u);
  ConversationPacket split;
  ASSERT_FALSE(split.Parse(Connectivity::PacketData(packet.body.data(), static_cast<uint32_t>(packet.body.size()))));
  EXPECT_EQ(split.GetKind(), kConversationClose);
  EXPECT_EQ(split.GetReferenceId(), 8u);
  EXPECT_EQ(server.closed.load(), 1);
  EXPECT_TRUE(Eventually([&] { return StateOf(*conversation) == ConversationImpl::kClosed; }));

  // Without a handler nothing is answered.
  conversation->SetHandler(nullptr);
  static_cast<ConversationProxy&>(*conversation).Start();
  ASSERT_TRUE(peer.Send({2, 0x5F3B, Connectivity::kPacketRequest, 5, ConversationBytes(9, 0, kConversationClose, {})}));
  EXPECT_FALSE(peer.Read(packet, 200));
  EXPECT_EQ(StateOf(*conversation), ConversationImpl::kOpen);
}

}  // namespace
}  // namespace Communication
