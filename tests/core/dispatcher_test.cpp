// The serving side: the dispatcher answers the requests of a conversation with the routines of its
// stubs; the progress component's routines reach the handlers of the job id.
#include "core/dispatcher_impl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/parameters_map.h"
#include "binding/request_base.h"
#include "binding/routine.h"
#include "common/message_catalogue.h"
#include "communication/message_factory.h"
#include "core/component_descriptions.h"
#include "core/progresses_stub.h"
#include "core/recording_handler.h"
#include "serialization/xml_packet.h"
#include "support/recording_conversation.h"

namespace Core {
namespace {

using FakeConversation = velrun_test::RecordingConversation;
using velrun_test::SentReply;

const Common::Guid kJob = Common::TextToGuid(std::string("A39E6CDD-F057-4473-A1D2-CEADE12352B9"));

std::vector<uint8_t> Head(uint16_t major, uint16_t minor) {
  return {0x6C, 0x4B, static_cast<uint8_t>(major), static_cast<uint8_t>(major >> 8), static_cast<uint8_t>(minor),
          static_cast<uint8_t>(minor >> 8)};
}

// A request body: the parameters header, an empty parameters block, then `arguments`.
std::vector<uint8_t> Body(const std::string& arguments, std::vector<uint8_t> head = Head(1, 1)) {
  std::vector<uint8_t> block;
  Binding::WriteParametersMap({{"k", u"v"}}, block);
  head.insert(head.end(), block.begin(), block.end());
  head.insert(head.end(), arguments.begin(), arguments.end());
  return head;
}

std::string ArgumentsOf(Binding::Request& request) {
  auto* typed = Common::FindInterface<Binding::Detail::RequestBase>(request);
  std::vector<uint8_t> bytes;
  typed->WriteBody()->Finish(bytes);
  return std::string(bytes.begin(), bytes.end());
}

std::string Packet(const std::string& xml) { return "\xEF\xBB\xBF<XML_SERIALIZER>" + xml + "</XML_SERIALIZER>"; }

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Common::Error error;
    dispatcher.Register(error, std::make_unique<ProgressesComponentStub>(&progresses));
    EXPECT_FALSE(error);
  }
  void TearDown() override {
    for (auto* handler : registered) progresses.RemoveHandler(kJob, handler);
  }

  void Add(velrun_test::RecordingHandler& handler) {
    progresses.AddHandler(kJob, &handler);
    registered.push_back(&handler);
  }

  void Send(uint32_t component, uint32_t method, uint64_t version, const std::vector<uint8_t>& body, uint64_t id = 5) {
    auto message = Communication::MessageFactoryImpl().CreateRequest({component, method, version}, body.data(),
                                                                      static_cast<uint32_t>(body.size()));
    dispatcher.OnRequest(conversation, id, *message, 0);
  }

  // The "result" of the only reply, with the reply body read back.
  Common::Error ResultOf(size_t i, std::unique_ptr<Serialization::XMLPacketDeserializer>* reader = nullptr) {
    const SentReply& reply = conversation.replies.at(i);
    auto deserializer = Serialization::XMLPacketDeserializer::Create(reply.body.data(), reply.body.size(), 0);
    Serialization::EntryInfo element;
    deserializer->PeekNextEntry(element);
    EXPECT_EQ(element.name.rfind("reply_Progresses_", 0), 0u) << element.name;
    deserializer->BeginEntry(element);
    Common::Error result;
    EXPECT_NO_THROW(result = deserializer->ReadError(Serialization::EntryInfo("result"))) << i;
    if (reader != nullptr) *reader = std::move(deserializer);
    return result;
  }

  ProgressesImpl progresses;
  DispatcherImpl dispatcher;
  FakeConversation conversation;
  std::vector<JobManagement::JobHandler*> registered;
};

TEST_F(DispatcherTest, SetProgressReachesTheJobsHandlersInTableOrderWithOneReply) {
  std::vector<std::string> log;
  velrun_test::RecordingHandler first("first", &log), second("second", &log), other("other", &log);
  Add(first);
  Add(second);
  Add(first);  // registered once
  progresses.AddHandler(Common::Guid(), &other);
  Progress progress;
  progress.SetTotal(10);
  progress.SetCurrent(4);
  progress.SetMessage(u"half \u00e9");
  progress.SetApplicationData("ab", 2);
  progress.SetTimestamp(1234567);
  auto request = MakeSetProgressRequest(kJob, progress);
  Send(186, 1, 1, Body(ArgumentsOf(*request)), 42);

  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
  const Progress& got = first.progresses.at(0);
  EXPECT_EQ(got.GetTotal(), 10u);
  EXPECT_EQ(got.GetCurrent(), 4u);
  EXPECT_EQ(got.GetMessage(), u"half \u00e9");
  EXPECT_EQ(got.GetApplicationData(), (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_EQ(got.GetTimestamp(), 1234567);
  ASSERT_EQ(conversation.replies.size(), 1u);
  EXPECT_EQ(conversation.replies[0].request_id, 42u);
  EXPECT_FALSE(conversation.replies[0].error);
  EXPECT_FALSE(ResultOf(0));
  progresses.RemoveHandler(Common::Guid(), &other);
}

TEST_F(DispatcherTest, CallbackAnswersItsResultUnchanged) {
  velrun_test::RecordingHandler handler;
  Add(handler);
  CallbackArguments result{{"answer", u"42"}};
  auto request = MakeCallbackRequest(kJob, {{"question", u"six by nine"}}, result);
  Send(186, 2, 1, Body(ArgumentsOf(*request)));

  ASSERT_EQ(handler.callbacks.size(), 1u);
  EXPECT_EQ(handler.callbacks[0], (CallbackArguments{{"question", u"six by nine"}}));
  ASSERT_EQ(conversation.replies.size(), 1u);
  std::unique_ptr<Serialization::XMLPacketDeserializer> reader;
  EXPECT_FALSE(ResultOf(0, &reader));
  // The client half reads the reply's "result" into the caller's map.
  Binding::ParametersMap read;
  Binding::DeserializeStringMap(*reader, Serialization::EntryInfo("result"), read);
  EXPECT_EQ(read, (Binding::ParametersMap{{"answer", u"42"}}));
}

TEST_F(DispatcherTest, ProgressRecordsWithMissingFields) {
  velrun_test::RecordingHandler handler;
  Add(handler);
  const std::string job = "<jobID>" + Common::Guid::ToString(kJob) + "</jobID>";
  const std::string fields = "<Total>5</Total><Current>2</Current><Message>m</Message><ApplicationData></ApplicationData>";
  // Without "Timestamp" the record's stamp is 0.
  Send(186, 1, 1, Body(Packet("<request_Progresses_SetProgress>" + job + "<progress>" + fields +
                              "</progress></request_Progresses_SetProgress>")));
  // Without "Total" the handler gets a fresh record.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  Send(186, 1, 1, Body(Packet("<request_Progresses_SetProgress>" + job +
                              "<progress><Current>2</Current><Timestamp>9</Timestamp></progress>"
                              "</request_Progresses_SetProgress>")));
  ASSERT_EQ(handler.progresses.size(), 2u);
  EXPECT_EQ(handler.progresses[0].GetTotal(), 5u);
  EXPECT_EQ(handler.progresses[0].GetTimestamp(), 0);
  EXPECT_TRUE(handler.progresses[0].GetApplicationData().empty());
  EXPECT_EQ(handler.progresses[1].GetTotal(), 0u);
  EXPECT_EQ(handler.progresses[1].GetCurrent(), 0u);
  EXPECT_GE(handler.progresses[1].GetTimestamp(), before);
  EXPECT_EQ(conversation.replies.size(), 2u);
}

TEST_F(DispatcherTest, BodiesWithoutTheParametersHeaderAreRefused) {
  velrun_test::RecordingHandler handler;
  Add(handler);
  auto request = MakeSetProgressRequest(kJob, Progress());
  const std::string arguments = ArgumentsOf(*request);
  const std::vector<std::vector<uint8_t>> bodies = {
      Body(arguments, Head(1, 2)), Body(arguments, Head(2, 1)), Body(arguments, {0x4B, 0x6C, 1, 0, 1, 0}),
      {0x6C, 0x4B, 1, 0, 1}, {}};
  for (size_t i = 0; i < bodies.size(); ++i) {
    Send(186, 1, 1, bodies[i], 100 + i);
    ASSERT_EQ(conversation.replies.size(), i + 1);
    EXPECT_EQ(conversation.replies[i].request_id, 100 + i);
    EXPECT_EQ(conversation.replies[i].error.GetCode(), kErrorWrongParametersHeader) << i;
    EXPECT_TRUE(conversation.replies[i].body.empty());
  }
  EXPECT_EQ(handler.Progresses(), 0u);
}

TEST_F(DispatcherTest, UnknownComponentsGetNoReplyAndUnknownMethodsThrow) {
  auto request = MakeSetProgressRequest(kJob, Progress());
  const std::vector<uint8_t> body = Body(ArgumentsOf(*request));
  Send(187, 1, 1, body);
  EXPECT_TRUE(conversation.replies.empty());
  for (uint32_t method : {0u, 3u}) {
    try {
      Send(186, method, 1, body);
      ADD_FAILURE() << method;
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), kErrorUnknownComponentMethod);
      EXPECT_EQ(error.GetText(), u"ERROR_UNKNOWN_COMPONENT_METHOD");
    }
  }
  // A body that is not the request's packet leaves OnRequest too.
  EXPECT_THROW(Send(186, 1, 1, Body("not xml")), Common::Error);
  EXPECT_THROW(Send(186, 1, 1, Body(Packet("<request_Progresses_Callback/>"))), Common::Error);
  EXPECT_TRUE(conversation.replies.empty());
}

// Records the version each call is served at.
class VersionStub : public ComponentStub {
 public:
  explicit VersionStub(std::vector<uint64_t>* versions) : versions_(versions) {}
  const ComponentInfo& GetInfo() override { return GetComponentInfo<198>(); }  // version 3
  void Dispatch(std::unique_ptr<Routine>&, uint32_t, const uint8_t*, uint32_t, uint64_t version,
                std::weak_ptr<CompletionHandler>) override {
    versions_->push_back(version);
  }

 private:
  std::vector<uint64_t>* versions_;
};

TEST_F(DispatcherTest, CallsAreServedAtTheLowerOfTheTwoVersionsAndTheFirstStubStays) {
  std::vector<uint64_t> versions, second;
  Common::Error error;
  dispatcher.Register(error, std::make_unique<VersionStub>(&versions));
  dispatcher.Register(error, std::make_unique<VersionStub>(&second));
  EXPECT_FALSE(error);
  const std::vector<uint8_t> body = Body(Packet("<x/>"));
  for (uint64_t version : {5u, 3u, 1u, 0u}) Send(198, 1, version, body);
  EXPECT_EQ(versions, (std::vector<uint64_t>{3, 3, 1, 0}));
  EXPECT_TRUE(second.empty());
  // The progress component is served at its own version 1.
  EXPECT_EQ(GetComponentInfo<186>().GetVersion(), 1u);
}

TEST(ProcessDispatcherTest, ServesTheProgressComponentAndRegistersTheDescriptions) {
  DispatcherImpl* dispatcher = GetDispatcher();
  EXPECT_EQ(dispatcher, GetDispatcher());
  EXPECT_EQ(GetDispatcherHandler(), static_cast<Communication::ConversationHandler*>(dispatcher));
  const auto infos = ComponentInfoRegistry::Get().Snapshot();
  std::vector<uint32_t> ids;
  for (const auto& entry : infos) ids.push_back(entry.first);
  EXPECT_EQ(ids, (std::vector<uint32_t>{198, 221, 248, 271, 274, 304, 346, 595}));
  for (const auto& entry : infos) EXPECT_EQ(entry.second->GetComponentId(), entry.first);

  velrun_test::RecordingHandler handler;
  GetProgresses()->AddHandler(kJob, &handler);
  FakeConversation conversation;
  auto request = MakeSetProgressRequest(kJob, Progress());
  const std::vector<uint8_t> body = Body(ArgumentsOf(*request));
  auto message = Communication::MessageFactoryImpl().CreateRequest({186, 1, 5}, body.data(),
                                                                    static_cast<uint32_t>(body.size()));
  dispatcher->OnRequest(conversation, 1, *message, 0);
  GetProgresses()->RemoveHandler(kJob, &handler);
  EXPECT_EQ(handler.progresses.size(), 1u);
  EXPECT_EQ(conversation.replies.size(), 1u);
}

TEST(ComponentDescriptionsTest, MethodInfoBoundsAndPairs) {
  struct Case {
    const ComponentInfo& info;
    uint32_t methods;
    std::pair<uint32_t, uint32_t> pair;
    uint64_t version;
    bool flag;
    uint32_t number;
  };
  const Case cases[] = {
      {GetComponentInfo<186>(), 2, {0, 1}, 1, true, 0},  {GetComponentInfo<198>(), 2, {0, 2}, 3, false, 0},
      {GetComponentInfo<221>(), 2, {0, 2}, 3, true, 0},  {GetComponentInfo<248>(), 6, {0, 2}, 2, false, 0},
      {GetComponentInfo<271>(), 9, {0, 2}, 2, true, 1},  {GetComponentInfo<274>(), 3, {0, 2}, 1, true, 1},
      {GetComponentInfo<304>(), 2, {0, 2}, 5, false, 0}, {GetComponentInfo<346>(), 2, {2, 2}, 2, false, 0},
      {GetComponentInfo<595>(), 5, {0, 2}, 1, true, 0},
  };
  for (const Case& c : cases) {
    const uint32_t id = c.info.GetComponentId();
    std::pair<uint32_t, uint32_t> out{77, 77};
    for (uint32_t bad : {0u, c.methods + 1}) {
      const Common::Error error = c.info.GetMethodInfo(bad, out);
      EXPECT_EQ(error.GetCode(), kErrorNoSuchMethodInfo) << id << " " << bad;
      EXPECT_TRUE(error.GetText().empty());
      EXPECT_EQ(out, (std::pair<uint32_t, uint32_t>{77, 77}));
    }
    EXPECT_FALSE(c.info.GetMethodInfo(c.methods, out)) << id;
    EXPECT_EQ(out, c.pair) << id;
    EXPECT_EQ(c.info.GetVersion(), c.version) << id;
    EXPECT_EQ(c.info.GetMinVersion(), 1u);
    EXPECT_EQ(c.info.GetBoolProperty(), c.flag) << id;
    EXPECT_EQ(c.info.GetIntProperty(), c.number) << id;
  }
  EXPECT_EQ(&GetComponentInfo<271>(), &GetComponentInfo<271>());
}

}  // namespace
}  // namespace Core
