#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/message_catalogue.h"
#include "communication/errors.h"
#include "communication/message_factory.h"
#include "communication/reply_message_impl.h"
#include "communication/request_message_impl.h"
#include "connectivity/packet.h"

namespace Communication {
namespace {

std::vector<uint8_t> Bytes(const Connectivity::Packet& packet) {
  return std::vector<uint8_t>(packet.GetData(), packet.GetData() + packet.GetSize());
}

const std::vector<uint8_t> kV2{7, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
const std::vector<uint8_t> kV1{7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};

uint32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Common::Error& error) {
    return error.GetCode();
  }
  return 0;
}

TEST(RequestMessageTest, ConvertsBetweenVersionsInPlace) {
  MessageFactoryImpl factory;
  RequestHeader header;
  header.ComponentId = 7;
  header.MethodId = 3;
  header.InterfaceVersion = 5;
  std::unique_ptr<RequestMessage> message = factory.CreateRequest(header, "abc", 3);
  EXPECT_EQ(Bytes(message->GetPacket(2)), kV2);
  const uint8_t* body = message->GetBody().GetData();
  EXPECT_EQ(Bytes(message->GetPacket(1)), kV1);
  EXPECT_EQ(Bytes(message->GetPacket(1)), kV1);  // the current version: unchanged
  EXPECT_EQ(Bytes(message->GetPacket(2)), kV2);
  EXPECT_EQ(message->GetInterfaceVersion(), 5u);
  EXPECT_EQ(message->GetBody().GetData(), body);  // the body never moves
  EXPECT_EQ(Bytes(message->GetBody()), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(CodeOf([&] { message->GetPacket(3); }), kErrorUnsupportedVersion);
  EXPECT_EQ(Bytes(message->GetPacket(2)), kV2);
}

TEST(RequestMessageTest, ReadsEitherVersion) {
  MessageFactoryImpl factory;
  std::unique_ptr<RequestMessage> message = factory.CreateEmptyRequest();
  ASSERT_FALSE(message->Read(Connectivity::PacketData(kV1.data(), 11), 1));
  EXPECT_EQ(message->GetComponentId(), 7u);
  EXPECT_EQ(message->GetMethodId(), 3u);
  EXPECT_EQ(message->GetInterfaceVersion(), 1u);
  EXPECT_EQ(Bytes(message->GetBody()), (std::vector<uint8_t>{'a', 'b', 'c'}));
  std::vector<uint8_t> as_v2 = kV2;
  as_v2[8] = 1;
  EXPECT_EQ(Bytes(message->GetPacket(2)), as_v2);

  ASSERT_FALSE(message->Read(Connectivity::PacketData(kV2.data(), 19), 2));
  EXPECT_EQ(message->GetInterfaceVersion(), 5u);
  EXPECT_EQ(Bytes(message->GetPacket(1)), kV1);
}

TEST(RequestMessageTest, RefusesUnknownVersionsAndShortPackets) {
  MessageFactoryImpl factory;
  std::unique_ptr<RequestMessage> message = factory.CreateEmptyRequest();
  EXPECT_EQ(message->GetPacket(1).GetSize(), 0u);
  EXPECT_EQ(message->GetPacket(2).GetSize(), 0u);
  ASSERT_FALSE(message->Read(Connectivity::PacketData(kV2.data(), 19), 2));
  const Common::Error wrong = message->Read(Connectivity::PacketData(kV1.data(), 11), 3);
  EXPECT_EQ(wrong.GetCode(), kErrorUnsupportedVersion);
  EXPECT_EQ(wrong.GetText(), Common::CatalogueText(Common::Msg::CommunicationUnsupportedVersion));
  struct Case {
    size_t size;
    uint8_t version;
  };
  for (const Case& c : {Case{15, 2}, Case{0, 2}, Case{7, 1}, Case{0, 1}}) {
    const Common::Error error = message->Read(Connectivity::PacketData(kV2.data(), static_cast<uint32_t>(c.size)),
                                              c.version);
    EXPECT_EQ(error.GetCode(), kErrorShortRequest) << c.size;
  }
  // Every refusal kept the message.
  EXPECT_EQ(Bytes(message->GetPacket(2)), kV2);
  // Exactly a header: an empty body.
  ASSERT_FALSE(message->Read(Connectivity::PacketData(kV1.data(), 8), 1));
  EXPECT_EQ(message->GetBody().GetSize(), 0u);
}

// A message read in place points into the packet; converting it to version 1 takes a copy first and
// leaves the packet as it was. Version 1 and refused packets behave as Read.
TEST(RequestMessageTest, ReadInPlaceBorrowsTheBytesUntilAConversion) {
  RequestMessageImpl message;
  const Connectivity::PacketDataProxy v2(kV2.data(), static_cast<uint32_t>(kV2.size()));
  ASSERT_FALSE(message.ReadInPlace(v2, 2));
  EXPECT_EQ(message.GetPacket(2).GetData(), kV2.data());
  EXPECT_EQ(message.GetBody().GetData(), kV2.data() + 16);
  EXPECT_EQ(message.GetInterfaceVersion(), 5u);
  EXPECT_EQ(Bytes(message.GetPacket(1)), kV1);
  EXPECT_NE(message.GetBody().GetData(), kV2.data() + 16);
  EXPECT_EQ(Bytes(message.GetPacket(2)), kV2);
  EXPECT_EQ(Bytes(v2), kV2);

  ASSERT_FALSE(message.ReadInPlace(Connectivity::PacketDataProxy(kV1.data(), 11), 1));
  EXPECT_NE(message.GetBody().GetData(), kV1.data() + 8);
  EXPECT_EQ(message.GetInterfaceVersion(), 1u);
  EXPECT_EQ(message.ReadInPlace(Connectivity::PacketDataProxy(kV2.data(), 15), 2).GetCode(), kErrorShortRequest);
  EXPECT_EQ(message.ReadInPlace(v2, 3).GetCode(), kErrorUnsupportedVersion);
}

TEST(ReplyMessageTest, ReadInPlaceBorrowsTheBytes) {
  const std::vector<uint8_t> bytes = Bytes(MessageFactoryImpl().CreateReply(Common::Error(), "xy", 2)->GetPacket(2));
  ReplyMessageImpl reply;
  ASSERT_FALSE(reply.ReadInPlace(Connectivity::PacketDataProxy(bytes.data(), static_cast<uint32_t>(bytes.size()))));
  EXPECT_EQ(reply.GetBody().GetData(), bytes.data() + 8);
  EXPECT_EQ(Bytes(reply.GetBody()), (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_TRUE(reply.GetError().IsEmpty());
  const std::vector<uint8_t> beyond{3, 0, 0, 0, 0, 0, 0, 0, 'x', 'y'};
  EXPECT_EQ(reply.ReadInPlace(Connectivity::PacketDataProxy(beyond.data(), 10)).GetCode(), kErrorBadReply);
}

TEST(ReplyMessageTest, EncodesBodyAndErrorAndReadsThemBack) {
  MessageFactoryImpl factory;
  std::unique_ptr<ReplyMessage> reply = factory.CreateReply(Common::Error(), "xy", 2);
  const std::vector<uint8_t> bytes = Bytes(reply->GetPacket(2));
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes[0], 2);
  const uint32_t error_size = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
  EXPECT_EQ(bytes.size(), 10u + error_size);
  EXPECT_EQ(bytes[8], 'x');
  EXPECT_EQ(bytes[9], 'y');

  std::unique_ptr<ReplyMessage> back = factory.CreateEmptyReply();
  EXPECT_TRUE(back->GetError().IsEmpty());
  ASSERT_FALSE(back->Read(Connectivity::PacketData(bytes.data(), static_cast<uint32_t>(bytes.size())), 1));
  EXPECT_EQ(Bytes(back->GetBody()), (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_TRUE(back->GetError().IsEmpty());

  Common::Error failure = Common::Error::CreateWithAnsiText(0, 0xAD0017, "outer");
  failure.SetCause(Common::Error::CreateWithAnsiText(0, 0x1234, "inner"));
  std::unique_ptr<ReplyMessage> failed = factory.CreateReply(failure, nullptr, 0);
  const std::vector<uint8_t> failed_bytes = Bytes(failed->GetPacket(1));
  EXPECT_EQ(failed_bytes[0], 0);
  ASSERT_FALSE(back->Read(Connectivity::PacketData(failed_bytes.data(), static_cast<uint32_t>(failed_bytes.size())), 2));
  EXPECT_EQ(back->GetBody().GetSize(), 0u);
  const Common::Error read = back->GetError();
  EXPECT_EQ(read.GetCode(), 0xAD0017u);
  EXPECT_EQ(read.GetCause().GetCode(), 0x1234u);
}

TEST(ReplyMessageTest, RefusesLengthsBeyondThePacket) {
  MessageFactoryImpl factory;
  std::unique_ptr<ReplyMessage> reply = factory.CreateEmptyReply();
  const std::vector<std::vector<uint8_t>> cases{
      {},
      {1, 0, 0, 0, 0, 0, 0},                        // shorter than the head
      {3, 0, 0, 0, 0, 0, 0, 0, 'x', 'y'},           // body beyond the end
      {1, 0, 0, 0, 2, 0, 0, 0, 'x', 'y'},           // error beyond the end
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'x'},  // lengths that wrap
  };
  for (const auto& bytes : cases) {
    const Common::Error error = reply->Read(Connectivity::PacketData(bytes.data(), static_cast<uint32_t>(bytes.size())), 2);
    EXPECT_EQ(error.GetCode(), kErrorBadReply);
    EXPECT_EQ(reply->GetBody().GetSize(), 0u);
  }
}

}  // namespace
}  // namespace Communication
