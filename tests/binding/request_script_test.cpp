#include "binding/request_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/echo_request.h"
#include "binding/job_request_impl.h"
#include "binding/request_body.h"
#include "common/base64.h"
#include "communication/message_factory.h"
#include "serialization/xml_packet.h"

namespace Binding {
namespace {

using velrun_test::EchoRequest;

std::vector<uint8_t> Bytes(const Connectivity::Packet& packet) {
  return std::vector<uint8_t>(packet.GetData(), packet.GetData() + packet.GetSize());
}

std::vector<uint8_t> Write(RequestScriptImpl& script) {
  auto serializer = Serialization::XMLPacketSerializer::Create(3, 0);
  const Serialization::EntryInfo element("script");
  serializer->BeginEntry(element);
  script.Serialize(*serializer);
  serializer->EndEntry(element);
  std::vector<uint8_t> bytes;
  serializer->Finish(bytes);
  return bytes;
}

void Read(const std::string& packet, RequestScriptImpl& script) {
  auto reader = Serialization::XMLPacketDeserializer::Create(reinterpret_cast<const uint8_t*>(packet.data()),
                                                             packet.size(), 0);
  const Serialization::EntryInfo element("script");
  reader->BeginEntry(element);
  script.Deserialize(*reader);
  reader->EndEntry(element);
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(RequestScriptTest, ARoundTripKeepsDescriptorBodyAndProperties) {
  EchoRequest request("hello");
  request.SetProperty("Key", u"value");
  RequestScriptImpl script(request);
  EXPECT_EQ(script.GetScriptKind(), 1u);
  EXPECT_EQ(script.GetSerializableVersion(), 2u);
  const std::string packet = Text(Write(script));
  EXPECT_NE(packet.find("<packet_body_size>"), std::string::npos);

  RequestScriptImpl back;
  Read(packet, back);
  const MethodDescriptor a = script.GetMethodDescriptor();
  const MethodDescriptor b = back.GetMethodDescriptor();
  EXPECT_EQ(b.ComponentId, a.ComponentId);
  EXPECT_EQ(b.MethodId, a.MethodId);
  EXPECT_EQ(b.InterfaceName, "Probe");
  EXPECT_EQ(b.MethodName, "Echo");
  EXPECT_EQ(b.ClientVersion, 3u);
  EXPECT_EQ(b.SinceVersion, 1u);
  EXPECT_EQ(b.Version, 2u);
  EXPECT_EQ(Bytes(*back.GetBody()), Bytes(*script.GetBody()));
  EXPECT_EQ(back.GetProperties(), (ParametersMap{{"Key", u"value"}}));
  EXPECT_EQ(Bytes(back.BuildMessage().GetPacket(1)), Bytes(script.BuildMessage().GetPacket(1)));
}

TEST(RequestScriptTest, TheBodyIsTheVersionOneMessageInBase64) {
  // An 11-byte message gives 16 characters ending in "=".
  const std::vector<uint8_t> eleven(11, 0x41);
  const std::string text = Common::Base64EncodeText(eleven);
  EXPECT_EQ(text.size(), 16u);
  EXPECT_EQ(text.back(), '=');

  EchoRequest request("x");
  RequestScriptImpl script(request);
  const std::vector<uint8_t> v1 = Bytes(script.BuildMessage().GetPacket(1));
  const std::string packet = Text(Write(script));
  EXPECT_NE(packet.find("<packet_body>" + Common::Base64EncodeText(v1) + "</packet_body>"), std::string::npos);
  EXPECT_NE(packet.find("<packet_body_size>" + std::to_string(v1.size()) + "</packet_body_size>"), std::string::npos);
}

TEST(RequestScriptTest, AClonedScriptBuildsItsOwnMessage) {
  EchoRequest request("x");
  RequestScriptImpl script(request);
  script.BuildMessage();
  ASSERT_TRUE(script.HasCachedMessage());
  std::unique_ptr<RequestScriptBase> clone = script.Clone();
  auto* copy = Common::FindInterface<RequestScriptImpl>(*clone);
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->HasCachedMessage());
  EXPECT_EQ(Bytes(copy->BuildMessage().GetPacket(2)), Bytes(script.BuildMessage().GetPacket(2)));
  EXPECT_NE(&copy->BuildMessage(), &script.BuildMessage());
}

TEST(RequestScriptTest, HostileBodiesAreRefusedBeforeAnythingIsSizedFromThem) {
  EchoRequest request("x");
  RequestScriptImpl script(request);
  const std::string good = Text(Write(script));
  const size_t at = good.find("<packet_body_size>") + std::string("<packet_body_size>").size();
  const size_t end = good.find("</packet_body_size>");
  struct Case {
    std::string size;
    std::string body;  // empty: keep
  };
  const Case cases[] = {
      {"4000000000", ""},
      {std::to_string(std::stoul(good.substr(at, end - at)) + 1), ""},
      {"8", "@@@@"},
      {"3", "QUFB"},  // a body too short to be a message
  };
  for (const Case& c : cases) {
    std::string packet = good.substr(0, at) + c.size + good.substr(end);
    if (!c.body.empty()) {
      const size_t from = packet.find("<packet_body>") + std::string("<packet_body>").size();
      packet = packet.substr(0, from) + c.body + packet.substr(packet.find("</packet_body>"));
    }
    RequestScriptImpl back;
    try {
      Read(packet, back);
      ADD_FAILURE() << c.size;
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), kErrorWrongFormatter) << c.size;
    }
  }
}

TEST(RequestScriptTest, AnInterfaceVersionOutsideTheRangeIsRefused) {
  EchoRequest request("x");
  RequestScriptImpl script(request);
  std::string packet = Text(Write(script));
  const size_t at = packet.find("<interface_version>2<");
  ASSERT_NE(at, std::string::npos);
  packet.replace(at, std::string("<interface_version>2").size(), "<interface_version>7");
  RequestScriptImpl back;
  try {
    Read(packet, back);
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorVersionNotSupported);
  }
}

TEST(RequestScriptTest, ReadReplyTakesTheReplyErrorFirst) {
  EchoRequest request("x");
  RequestScriptImpl script(request);
  Communication::MessageFactoryImpl factory;
  auto failed = factory.CreateReply(Common::Error::Create(0, 0x4321), nullptr, 0);
  EXPECT_EQ(script.ReadReply(*failed).GetCode(), 0x4321u);
  const std::vector<uint8_t> ok = velrun_test::EchoReplyBody(script.GetMethodDescriptor(), Common::Error(), "y");
  auto reply = factory.CreateReply(Common::Error(), ok.data(), static_cast<uint32_t>(ok.size()));
  EXPECT_TRUE(script.ReadReply(*reply).IsEmpty());
  const std::vector<uint8_t> bad = velrun_test::EchoReplyBody(script.GetMethodDescriptor(), Common::Error::Create(0, 0x99), "");
  reply = factory.CreateReply(Common::Error(), bad.data(), static_cast<uint32_t>(bad.size()));
  EXPECT_EQ(script.ReadReply(*reply).GetCode(), 0x99u);
}

TEST(RequestScriptTest, AScriptIsSentAsARequestScriptAndAnEmptyScriptReadsBack) {
  EchoRequest request("hello");
  RequestScriptImpl script(request);
  JobRequestImpl adapter(script);
  ASSERT_TRUE(adapter.HasTransport());
  EXPECT_EQ(Bytes(adapter.BuildMessage().GetPacket(2)), Bytes(script.BuildMessage().GetPacket(2)));
  auto reader = script.CreateParametersReader(2);
  Serialization::DeserializerElementScope element(*reader, Serialization::EntryInfo("request_Probe_Echo"));
  std::string text;
  reader->ReadString(Serialization::EntryInfo("text"), text);
  EXPECT_EQ(text, "hello");

  RequestScriptImpl empty;
  EXPECT_EQ(empty.GetBody()->GetSize(), 0u);
  const std::string form = "\xEF\xBB\xBF<XML_SERIALIZER><script><component_id>0</component_id><component_name/>"
                           "<method_id>0</method_id><method_name/><packet_body/></script></XML_SERIALIZER>";
  RequestScriptImpl back;
  Read(form, back);
  EXPECT_EQ(back.GetBody()->GetSize(), 0u);
}

}  // namespace
}  // namespace Binding
