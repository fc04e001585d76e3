#include "binding/request_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/echo_request.h"
#include "binding/job_request_impl.h"
#include "binding/operational_context.h"
#include "binding/request_impl.h"
#include "binding/request_packets.h"
#include "common/message_catalogue.h"
#include "communication/message_factory.h"
#include "communication/request_message_impl.h"
#include "connectivity/operational_context_slot.h"

namespace Binding {
namespace {

using velrun_test::EchoDescriptor;
using velrun_test::EchoRequest;

std::string Text(const Connectivity::Packet& packet) {
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetSize());
}

TEST(MethodDescriptorTest, NegotiatesWithinItsVersions) {
  MethodDescriptor descriptor;
  descriptor.ClientVersion = 3;
  descriptor.SinceVersion = 2;
  for (uint64_t peer : {2, 3}) {
    descriptor.NegotiateVersion(peer);
    EXPECT_EQ(descriptor.Version, peer);
  }
  for (uint64_t peer : {uint64_t{1}, uint64_t{4}, ~uint64_t{0}}) {
    try {
      descriptor.NegotiateVersion(peer);
      ADD_FAILURE() << peer;
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), kErrorVersionNotSupported);
      EXPECT_EQ(error.GetText(), Common::CatalogueText(Common::Msg::BindingVersionNotSupported));
    }
    EXPECT_EQ(descriptor.Version, 3u);
  }
  descriptor.NegotiateVersion(3);  // the version held: nothing happens
}

TEST(RequestBodyTest, TheParametersHeaderChecksOnlyItsFirstWord) {
  struct Case {
    std::vector<uint8_t> head;
    bool passes;
  };
  const Case cases[] = {
      {{0x6C, 0x4B, 0x01, 0x00, 0x01, 0x00}, true},
      {{0x6C, 0x4B, 0x07, 0x00, 0x09, 0x00}, true},
      {{0x6C, 0x4B, 0x01, 0x00, 0x01}, false},
      {{0x4B, 0x6C, 0x01, 0x00, 0x01, 0x00}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    ParametersHeader head;
    const uint8_t* after = ParametersHeader::Parse(c.head.data(), static_cast<uint32_t>(c.head.size()), head);
    EXPECT_EQ(after != nullptr, c.passes);
    // A message body of these bytes and an empty map block.
    std::vector<uint8_t> body = c.head;
    std::vector<uint8_t> block;
    WriteParametersMap({}, block);
    body.insert(body.end(), block.begin(), block.end());
    auto message = Communication::MessageFactoryImpl().CreateRequest({}, body.data(), static_cast<uint32_t>(body.size()));
    ParametersMap map;
    std::unique_ptr<Connectivity::Packet> arguments;
    try {
      ReadRequestBody(*message, map, arguments);
      EXPECT_TRUE(c.passes);
      EXPECT_EQ(arguments->GetSize(), 0u);
    } catch (const Common::Error& error) {
      EXPECT_FALSE(c.passes);
      EXPECT_EQ(error.GetCode(), kErrorWrongFormatter);
      EXPECT_EQ(error.GetText(), Common::CatalogueText(Common::Msg::BindingWrongFormatter));
    }
  }
}

TEST(RequestBodyTest, ABrokenMapBlockIsRefused) {
  std::vector<uint8_t> body{0x6C, 0x4B, 1, 0, 1, 0, 0xFF, 0xFF, 0, 0, '<'};
  auto message = Communication::MessageFactoryImpl().CreateRequest({}, body.data(), static_cast<uint32_t>(body.size()));
  ParametersMap map;
  std::unique_ptr<Connectivity::Packet> arguments;
  EXPECT_THROW(ReadRequestBody(*message, map, arguments), Common::Error);
}

TEST(RequestBodyTest, BuildsAMessageFromATypedRequestAndReadsItBack) {
  EchoRequest request("hello");
  request.SetProperty("Key", u"value");
  Server::RequestImpl wrapper(request);
  Communication::RequestMessage& message = wrapper.BuildMessage();
  EXPECT_EQ(message.GetComponentId(), 9001u);
  EXPECT_EQ(message.GetMethodId(), 3u);
  EXPECT_EQ(message.GetInterfaceVersion(), 2u);
  ParametersMap map;
  std::unique_ptr<Connectivity::Packet> arguments;
  ParseRequestPacket(message.GetPacket(1), 1, map, arguments);
  EXPECT_EQ(map, (ParametersMap{{"Key", u"value"}}));
  const std::string xml = Text(*arguments);
  EXPECT_NE(xml.find("<request_Probe_Echo>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("hello"), std::string::npos);

  // An empty map still makes a block.
  EchoRequest bare("x");
  Server::RequestImpl bare_wrapper(bare);
  ParametersMap none{{"stale", u"1"}};
  ParseRequestPacket(bare_wrapper.BuildMessage().GetPacket(2), 2, none, arguments);
  EXPECT_TRUE(none.empty());
}

// A typed request's arguments are written into the message's own buffer: the bytes are those of
// the message built around a copy of them, in both layouts and back, and the message reads its own
// bytes (which it holds until the read is done).
TEST(RequestBodyTest, ATypedRequestWrittenInPlaceHasTheBytesOfTheCopiedOne) {
  for (const ParametersMap& parameters : {ParametersMap{}, ParametersMap{{"Key", u"value"}, {"Other", u"x"}}}) {
    for (const std::string& text : {std::string(), std::string("a & b < c"), std::string(70000, 'm')}) {
      EchoRequest request(text);
      const MethodDescriptor descriptor = request.GetDescriptor();
      std::string arguments;
      request.WriteBody()->Finish(arguments);
      const auto copied = BuildRequestMessage(
          descriptor, parameters,
          std::make_unique<Server::StubPacket>(reinterpret_cast<const uint8_t*>(arguments.data()),
                                       static_cast<uint32_t>(arguments.size())));
      const auto in_place = BuildRequestMessage(descriptor, parameters, request);
      for (uint8_t version : {2, 1, 2}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(Text(in_place->GetPacket(version)), Text(copied->GetPacket(version)));
      }
      EXPECT_EQ(Text(in_place->GetBody()), Text(copied->GetBody()));

      auto* own = dynamic_cast<Communication::RequestMessageImpl*>(in_place.get());
      ASSERT_NE(own, nullptr);
      ASSERT_TRUE(own->ReadInPlace(own->GetPacket(2), 2).IsEmpty());
      EXPECT_EQ(Text(own->GetPacket(1)), Text(copied->GetPacket(1)));
      // Version 1 carries no interface version: compared in its own layout.
      ASSERT_TRUE(own->Read(own->GetPacket(1), 1).IsEmpty());
      EXPECT_EQ(Text(own->GetPacket(1)), Text(copied->GetPacket(1)));
    }
  }
}

TEST(RequestBodyTest, ReadsTheReplyIntoTheTypedResults) {
  EchoRequest request("hello");
  Server::RequestImpl wrapper(request);
  Communication::MessageFactoryImpl factory;
  const std::vector<uint8_t> ok = velrun_test::EchoReplyBody(EchoDescriptor(), Common::Error(), "olleh");
  auto reply = factory.CreateReply(Common::Error(), ok.data(), static_cast<uint32_t>(ok.size()));
  EXPECT_TRUE(wrapper.ReadReply(*reply).IsEmpty());
  EXPECT_EQ(request.echo, "olleh");
  EXPECT_TRUE(ReadReplyResult(*reply, EchoDescriptor()).IsEmpty());

  request.echo.clear();
  const Common::Error failure = Common::Error::Create(0, 0x123456);
  const std::vector<uint8_t> failed = velrun_test::EchoReplyBody(EchoDescriptor(), failure, "unused");
  reply = factory.CreateReply(Common::Error(), failed.data(), static_cast<uint32_t>(failed.size()));
  EXPECT_EQ(wrapper.ReadReply(*reply).GetCode(), 0x123456u);
  EXPECT_TRUE(request.echo.empty());
  // A reply element of another method is an error of the packet layer.
  MethodDescriptor other = EchoDescriptor();
  other.MethodName = "Other";
  EXPECT_FALSE(ReadReplyResult(*reply, other).IsEmpty());
}

class TestContext : public Core::OperationalContext {
 public:
  void GetParameters(ParametersMap& map) override {
    map["{24E83BF2-B460-4754-8C44-A7638FA7E3D2}"] = u"secret";
    map["{5DBAA488-688A-4459-B13E-ED6B2B551ECD}"] = u"secret";
    map["LogonSessionID"] = u"session";
    map["Key"] = u"context";
  }
};

TEST(RequestBodyTest, ContextPropertiesTravelExceptTheDroppedOnes) {
  TestContext context;
  ASSERT_TRUE(Connectivity::SetOperationalContext(&context, Connectivity::kOperationalContextKind));
  EchoRequest request("x");
  request.SetProperty("Key", u"request");
  Server::RequestImpl wrapper(request);
  Connectivity::SetOperationalContext(nullptr, Connectivity::kOperationalContextKind);
  ParametersMap map;
  std::unique_ptr<Connectivity::Packet> arguments;
  ParseRequestPacket(wrapper.BuildMessage().GetPacket(2), 2, map, arguments);
  EXPECT_EQ(map, (ParametersMap{{"Key", u"request"}, {"LogonSessionID", u"session"}}));

  // Unless the request set one itself.
  request.SetProperty("{24E83BF2-B460-4754-8C44-A7638FA7E3D2}", u"own");
  Server::RequestImpl own(request);
  ParseRequestPacket(own.BuildMessage().GetPacket(2), 2, map, arguments);
  EXPECT_EQ(map.count("{24E83BF2-B460-4754-8C44-A7638FA7E3D2}"), 1u);
}

// A request of neither known kind.
class PlainRequest : public Request {
 public:
  void* Find(const char*) const override { return nullptr; }
  void SetProperty(const std::string&, const Common::WString&) override {}
  uint64_t GetInterfaceVersion() override { return 1; }
  uint32_t GetComponentId() override { return 4; }
  uint32_t GetMethodId() override { return 5; }
  std::unique_ptr<Serialization::Deserializer> CreateParametersReader(uint64_t) override { return nullptr; }
};

TEST(JobRequestTest, ARequestOfNeitherKindHasNoTransport) {
  PlainRequest plain;
  JobRequestImpl adapter(plain);
  EXPECT_FALSE(adapter.HasTransport());
  EXPECT_EQ(&adapter.GetRequestFace(), &plain);
  EXPECT_EQ(adapter.GetComponentId(), 4u);
  try {
    adapter.BuildMessage();
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorUnknownRequest);
  }
  Server::RequestImpl wrapper(plain);
  EXPECT_THROW(wrapper.BuildMessage(), Common::Error);

  EchoRequest typed("x");
  JobRequestImpl typed_adapter(typed);
  EXPECT_TRUE(typed_adapter.HasTransport());
  EXPECT_EQ(Common::FindInterface<JobRequestImpl>(typed_adapter), &typed_adapter);
  EXPECT_EQ(typed_adapter.BuildMessage().GetComponentId(), 9001u);
  EXPECT_EQ(typed_adapter.GetSinceVersion(), 1u);
  EXPECT_EQ(typed_adapter.GetClientVersion(), 3u);
}

}  // namespace
}  // namespace Binding
