// Typed requests of the generated interfaces and the routines that serve them: what a request
// writes, what a reply gives back to the caller's variables, and what a routine answers.
#include "binding/typed_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/request_impl.h"
#include "common/md5.h"
#include "common/message_catalogue.h"
#include "communication/message_factory.h"
#include "dml/view_management.h"
#include "network/wire.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/properties.h"

namespace Binding {
namespace {

using Serialization::EntryInfo;
using SharedUnit = std::shared_ptr<const Por::View::Unit>;
using UnitList = std::vector<SharedUnit>;

const std::string kHead = "\xEF\xBB\xBF<XML_SERIALIZER>";
const std::string kTail = "</XML_SERIALIZER>";

MethodDescriptor OpenDynamicView() {
  MethodDescriptor descriptor;
  descriptor.ComponentId = 271;
  descriptor.MethodId = 1;
  descriptor.InterfaceName = "ViewManager";
  descriptor.MethodName = "OpenDynamicView";
  descriptor.ClientVersion = 2;
  descriptor.SinceVersion = 1;
  return descriptor;
}

using OpenDynamicViewRequest = Detail::RequestImpl<const Dml::ViewSpec&, uint32_t&, UnitList&>;

std::unique_ptr<Request> MakeOpenDynamicView(const Dml::ViewSpec& spec, uint32_t& view, UnitList& snapshot) {
  return Detail::MakeTypedRequest<const Dml::ViewSpec&, uint32_t&, UnitList&>(
      OpenDynamicView(), {"specification", "viewID", "snapshot"}, spec, view, snapshot);
}

std::string Text(const Connectivity::Packet& packet) {
  return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetSize());
}

// A reply body of OpenDynamicView holding `fields` after "result".
std::vector<uint8_t> Reply(const Common::Error& result, const std::string& fields) {
  auto serializer = Serialization::XMLPacketSerializer::Create(3, 0);
  serializer->BeginEntry(EntryInfo("reply_ViewManager_OpenDynamicView"));
  serializer->WriteError(EntryInfo("result"), result);
  serializer->EndEntry(EntryInfo("reply_ViewManager_OpenDynamicView"));
  std::vector<uint8_t> bytes;
  serializer->Finish(bytes);
  std::string text(bytes.begin(), bytes.end());
  text.insert(text.find("</reply_"), fields);
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(TypedRequestTest, OpenDynamicViewWritesTheGoldenPacket) {
  const Dml::ViewSpec spec;
  uint32_t view = 7;
  UnitList snapshot;
  std::unique_ptr<Request> request = MakeOpenDynamicView(spec, view, snapshot);
  ASSERT_NE(request, nullptr);
  auto* typed = Common::FindInterface<Detail::RequestBase>(*request);
  ASSERT_NE(typed, nullptr);
  typed->NegotiateVersion(2);
  Server::RequestImpl transport(*request);
  Communication::RequestMessage& message = transport.BuildMessage();
  EXPECT_EQ(message.GetComponentId(), 271u);
  EXPECT_EQ(message.GetMethodId(), 1u);
  EXPECT_EQ(message.GetInterfaceVersion(), 2u);

  const std::string map = kHead + "<ParametersMap><map></map></ParametersMap>" + kTail;
  std::string expected = std::string("\x6C\x4B\x01\x00\x01\x00", 6) + std::string(4, '\0') + map;
  Network::StoreLE32(reinterpret_cast<uint8_t*>(&expected[6]), static_cast<uint32_t>(map.size()));
  expected += kHead +
              "<request_ViewManager_OpenDynamicView>"
              "<specification><Pattern><is_empty>1</is_empty></Pattern><Options><is_empty>1</is_empty></Options>"
              "</specification><viewID>7</viewID><snapshot><vector></vector></snapshot>"
              "</request_ViewManager_OpenDynamicView>" +
              kTail;
  EXPECT_EQ(Text(message.GetBody()), expected);
}

TEST(TypedRequestTest, OutputsAreOverwrittenOnlyBySuccessfulRepliesThatHoldThem) {
  const Dml::ViewSpec spec;
  struct Case {
    const char* what;
    Common::Error result;
    std::string fields;
    uint32_t view;
    size_t snapshot;
    bool broken = false;  // the reply does not parse: 0x9C0003
  };
  const Case cases[] = {
      {"both read", Common::Error(), "<viewID>9</viewID><snapshot><vector><item><is_empty>1</is_empty></item></vector></snapshot>", 9, 1},
      {"empty vector clears", Common::Error(), "<viewID>9</viewID><snapshot><vector></vector></snapshot>", 9, 0},
      {"missing entries keep their values", Common::Error(), "", 7, 2},
      {"a failed call reads nothing", Common::Error::Create(Common::LineTag(), 0x123456),
       "<viewID>9</viewID><snapshot><vector></vector></snapshot>", 7, 2},
      {"names are case-sensitive", Common::Error(), "<viewId>9</viewId>", 7, 2},
      // Outputs are read first and handed out only once the whole reply has been read.
      {"a fault in a later output keeps both", Common::Error(),
       "<viewID>9</viewID><snapshot><vector><item></vector></snapshot>", 7, 2, true},
      {"a fault after the reply element keeps both", Common::Error(),
       "<viewID>9</viewID><snapshot><vector></vector></snapshot></reply_ViewManager_OpenDynamicView><x", 7, 2,
       true},
      {"a fault after a failed call", Common::Error::Create(Common::LineTag(), 0x123456), "<", 7, 2, true},
  };
  for (const Case& c : cases) {
    uint32_t view = 7;
    UnitList snapshot = {nullptr, nullptr};
    std::unique_ptr<Request> request = MakeOpenDynamicView(spec, view, snapshot);
    Server::RequestImpl transport(*request);
    const std::vector<uint8_t> body = Reply(c.result, c.fields);
    auto reply = Communication::MessageFactoryImpl().CreateReply(Common::Error(), body.data(),
                                                                 static_cast<uint32_t>(body.size()));
    EXPECT_EQ(transport.ReadReply(*reply).GetCode(), c.broken ? Serialization::kErrorNoMetaInfo : c.result.GetCode())
        << c.what;
    EXPECT_EQ(view, c.view) << c.what;
    EXPECT_EQ(snapshot.size(), c.snapshot) << c.what;
  }
}

TEST(TypedRequestTest, OptionalBooleans) {
  using Request = Detail::RequestImpl<const Serialization::OptionalBoolean&>;
  const Serialization::OptionalBoolean null_value;
  Request null_request(MethodDescriptor(), {"flag"}, {0}, null_value);
  auto writer = Serialization::XMLPacketSerializer::Create(2, 0);
  null_request.Serialize(*writer);
  const Serialization::OptionalBoolean set_value{false, true};
  Request set_request(MethodDescriptor(), {"flag"}, {0}, set_value);
  set_request.Serialize(*writer);
  std::vector<uint8_t> bytes;
  writer->Finish(bytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            kHead + "<flag><optional_type><is_null>1</is_null></optional_type></flag>"
                    "<flag><optional_type><is_null>0</is_null><value>1</value></optional_type></flag>" + kTail);
  // Read back: null, then {false, true}.
  auto reader = Serialization::XMLPacketDeserializer::Create(bytes.data(), bytes.size(), 0);
  Serialization::OptionalBoolean first{false, true}, second;
  ReadArgument(*reader, EntryInfo("flag"), first);
  ReadArgument(*reader, EntryInfo("flag"), second);
  EXPECT_TRUE(first.is_null);
  EXPECT_FALSE(second.is_null);
  EXPECT_TRUE(second.value);
  EXPECT_TRUE(GetOptionalValue(second));
  try {
    GetOptionalValue(first);
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorOptionalNull);
    EXPECT_EQ(error.GetText(), u"The optional value is null.");
  }
}

TEST(TypedRequestTest, MarshallingCodesChooseWhatTravels) {
  using Request = Detail::RequestImpl<uint32_t&>;
  for (int32_t code = -1; code <= 7; ++code) {
    uint32_t value = 5;
    Request request(MethodDescriptor(), {"n"}, {code}, value);
    auto writer = Serialization::XMLPacketSerializer::Create(2, 0);
    request.Serialize(*writer);
    std::vector<uint8_t> bytes;
    writer->Finish(bytes);
    const bool written = std::string(bytes.begin(), bytes.end()).find("<n>5</n>") != std::string::npos;
    EXPECT_EQ(written, code == 0 || code == 1 || code == 3) << code;
    const std::string reply = kHead + "<n>6</n>" + kTail;
    auto reader = Serialization::XMLPacketDeserializer::Create(reinterpret_cast<const uint8_t*>(reply.data()),
                                                                reply.size(), 0);
    request.Deserialize(*reader);
    EXPECT_EQ(value == 6, code == 0 || code == 2 || code == 3) << code;
  }
}

// Records what the routine's handler receives.
class Completion : public Core::CompletionHandler {
 public:
  void OnComplete(const Common::Error& result, const uint8_t* bytes, uint32_t count) override {
    results.push_back(result);
    bodies.emplace_back(bytes, bytes + count);
  }
  std::vector<Common::Error> results;
  std::vector<std::string> bodies;
};

class Refusing : public ServerRole {
 public:
  bool IsMethodCallAllowed(const std::string& interface_name, const std::string& method_name) override {
    return !(interface_name == "ViewManager" && method_name == "CloseView");
  }
  bool IsCommandAllowed(const Common::Guid&) override { return true; }
};

using CloseViewRoutine = Detail::RoutineImpl<uint32_t>;

std::unique_ptr<CloseViewRoutine> MakeRoutine(std::shared_ptr<Completion> completion, CloseViewRoutine::Body call,
                                              const char* method = "CloseView") {
  const std::string body = kHead + "<request_ViewManager_" + method + "><viewID>3</viewID></request_ViewManager_" +
                           method + ">" + kTail;
  return std::make_unique<CloseViewRoutine>("ViewManager", method, 2, completion,
                                            reinterpret_cast<const uint8_t*>(body.data()),
                                            static_cast<uint32_t>(body.size()), CloseViewRoutine::Names{"viewID"},
                                            CloseViewRoutine::Codes{0}, std::move(call), nullptr);
}

TEST(RoutineTest, RunAnswersOnceWithTheCallsResult) {
  auto completion = std::make_shared<Completion>();
  uint32_t seen = 0;
  auto ok = MakeRoutine(completion, [&](CloseViewRoutine::Arguments& a) {
    seen = std::get<0>(a);
    return Common::Error();
  });
  EXPECT_FALSE(ok->Run());
  EXPECT_EQ(seen, 3u);
  auto throwing = MakeRoutine(completion, [](CloseViewRoutine::Arguments&) -> Common::Error {
    throw Common::Error::Create(Common::LineTag(), 0x777);
  });
  const Common::Error thrown = throwing->Run();
  ASSERT_EQ(completion->results.size(), 2u);
  EXPECT_FALSE(completion->results[0]);
  EXPECT_NE(completion->bodies[0].find("<reply_ViewManager_CloseView><result>"), std::string::npos);
  EXPECT_EQ(thrown.GetCode(), kErrorUnhandledRoutineException);
  EXPECT_EQ(thrown.GetText(), u"An unhandled routine exception.");
  EXPECT_EQ(thrown.GetCause().GetCode(), 0x777u);
  EXPECT_EQ(completion->results[1].GetCode(), kErrorUnhandledRoutineException);
  // The reply carries the result.
  const std::string& body = completion->bodies[1];
  auto reader = Serialization::XMLPacketDeserializer::Create(reinterpret_cast<const uint8_t*>(body.data()),
                                                              body.size(), 0);
  reader->BeginEntry(EntryInfo("reply_ViewManager_CloseView"));
  EXPECT_EQ(reader->ReadError(EntryInfo("result")).GetCode(), kErrorUnhandledRoutineException);
  // A handler that is gone gets nothing.
  std::weak_ptr<Completion> weak = completion;
  auto orphan = MakeRoutine(completion, [](CloseViewRoutine::Arguments&) { return Common::Error(); });
  completion.reset();
  EXPECT_FALSE(orphan->Run());
  EXPECT_TRUE(weak.expired());
}

TEST(RoutineTest, CheckAccessNamesTheRefusedMethod) {
  auto completion = std::make_shared<Completion>();
  Refusing role;
  auto refused = MakeRoutine(completion, [](CloseViewRoutine::Arguments&) { return Common::Error(); });
  try {
    refused->CheckAccess(role);
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), kErrorAccessDenied);
    EXPECT_EQ(error.GetText(), u"Access is denied.");
    EXPECT_STREQ(error.GetAnsiField("Method"), "ViewManager::CloseView");
  }
  auto allowed = MakeRoutine(
      completion, [](CloseViewRoutine::Arguments&) { return Common::Error(); }, "OpenStaticView");
  EXPECT_NO_THROW(allowed->CheckAccess(role));
}

// The reply text of a routine that answers unit lists stays byte for byte what peers and stored
// files have always had: digests of the whole reply bodies, taken before the writer was reworked.
TEST(RoutineTest, UnitListRepliesKeepTheirBytes) {
  Por::Construction::InMemoryUnitFactory& f = *Por::Construction::InMemoryUnitFactory::Instance();
  // A composite of the fields added in turn.
  struct Unit {
    Por::Construction::InMemoryUnitFactory& f = *Por::Construction::InMemoryUnitFactory::Instance();
    std::unique_ptr<Por::Construction::Unit> composite = f.CreateComposite();
    Unit& Add(const Por::NameRef& name, std::unique_ptr<Por::Construction::Unit> value) {
      Por::Util::AddProperty(*composite, name, std::move(value), f);
      return *this;
    }
    operator SharedUnit() { return SharedUnit(std::move(composite)); }
  };
  Por::Blob every_byte(256), large(100003);
  for (size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = static_cast<uint8_t>(i);
  uint32_t x = 12345;
  for (uint8_t& b : large) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  Common::Guid guid;
  ASSERT_TRUE(Common::Guid::Parse(guid, "0123ABCD-4567-89AB-CDEF-0123456789AB"));
  const struct {
    const char* name;
    UnitList units;
    uint32_t size;
    const char* digest;
  } cases[] = {
      {"no units", {}, 164, "8bac00961cdf62100294f6f61a5e28b6"},
      {"empty values",
       {Unit().Add("S", f.CreateString(u"")).Add("B", f.CreateBlob({}))},
       258,
       "7db70cb17e6d41a79b72de65399648f8"},
      {"binary and non-ASCII",
       {Unit()
            .Add("Bytes", f.CreateBlob(every_byte))
            .Add("Text", f.CreateString(u"a <b> & \u00e9\u4e2d\U0001F600 \xD800 \n end"))
            .Add("ID", f.CreateGuid(guid))
            .Add("N", f.CreateSQWord(-1))
            .Add("R", f.CreateDouble(1.0 / 3)),
        Unit().Add("One", f.CreateBlob({0xFF})).Add("Two", f.CreateBlob({0xFE, 0xFF}))},
       872, "da175bb14e1a24dfbe04a940fd8196e9"},
      {"large blob", {Unit().Add("Data", f.CreateBlob(large))}, 133586, "2b38c929ccfbfac7830a996fc1173290"},
  };
  for (const auto& c : cases) {
    using Routine = Detail::RoutineImpl<uint32_t, UnitList>;
    const std::string request =
        kHead + "<request_ViewManager_OpenStaticView><viewID>3</viewID></request_ViewManager_OpenStaticView>" + kTail;
    auto completion = std::make_shared<Completion>();
    Routine routine(
        "ViewManager", "OpenStaticView", 2, completion, reinterpret_cast<const uint8_t*>(request.data()),
        static_cast<uint32_t>(request.size()), Routine::Names{"viewID", "snapshot"}, Routine::Codes{0, 2},
        [&](Routine::Arguments& a) {
          std::get<1>(a) = c.units;
          return Common::Error();
        },
        [](Serialization::Serializer& s, Routine::Arguments& a) {
          WriteArgument(s, EntryInfo("snapshot"), std::get<1>(a));
        });
    EXPECT_FALSE(routine.Run());
    ASSERT_EQ(completion->bodies.size(), 1u);
    const std::string& body = completion->bodies[0];
    const Common::Md5::Digest digest = Common::Md5::Of(body.data(), body.size());
    std::string hex;
    for (uint8_t b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(body.size(), c.size) << c.name;
    EXPECT_EQ(hex, c.digest) << c.name;
  }
}

}  // namespace
}  // namespace Binding
