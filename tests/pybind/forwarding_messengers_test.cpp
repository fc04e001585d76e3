#include "pybind/services/forwarding_messengers.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/text.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("tests/pybind/forwarding_messengers_test.cpp");

Common::Guid Connection() {
  Common::Guid guid;
  EXPECT_TRUE(Common::Guid::Parse(guid, "0123ABCD-0000-1111-2222-333344445555"));
  return guid;
}

class RecordingProcessor final : public Tol::MessageProcessor {
 public:
  Common::Error Process(const Tol::CommandMessage& message, Common::Guid& activity) override {
    last_id = message.ID;
    activity = message.Command;
    return Common::Error();
  }
  Common::Error Control(const Tol::ControlMessage& message) override {
    last_action = message.Operation.Action;
    return Common::Error::Create(VELRUN_TAG(1), 0x12345678);
  }
  Common::WString last_id;
  uint32_t last_action = 0;
};

class Resolver final : public AccessManagement::CredentialsResolverManagerInternal {
 public:
  Common::Error ResolveCredentials(const AccessManagement::UnresolvedCredentials&,
                                   AccessManagement::ResolvedCredentials&) override {
    return Common::Error::Create(VELRUN_TAG(2), 0x1);
  }
  Common::Error ResolveObscuredCredentials(const AccessManagement::UnresolvedObscuredCredentials& logon,
                                           AccessManagement::ResolvedCredentials& credentials) override {
    if (logon.UserName == u"bad") return Common::Error::Create(VELRUN_TAG(3), 0x00AB0001);
    credentials.UserName = u"user of " + logon.UserName;
    return Common::Error();
  }
};

// Keeps the one result of a call that completes inside its start.
struct Result final : public Async::ActionHandler {
  void OnCompletion(Common::Error error) override {
    ++count;
    result = error;
  }
  int count = 0;
  Common::Error result;
};

void ExpectClosed(const Common::Error& error) {
  EXPECT_EQ(kErrorClosedConnection, error.GetCode());
  EXPECT_EQ("Cannot execute request on closed connection '0123ABCD-0000-1111-2222-333344445555'.",
            Common::ToUtf8(error.GetText()));
}

TEST(TolMessageProcessorTest, ForwardsWhileTheConnectionLivesAndAnswersClosedAfter) {
  auto target = std::make_shared<RecordingProcessor>();
  TolMessageProcessor processor(Connection(), target);

  Tol::CommandMessage command;
  command.ID = u"m1";
  ASSERT_TRUE(Common::Guid::Parse(command.Command, "AAAAAAAA-0000-1111-2222-333344445555"));
  Common::Guid activity;
  EXPECT_TRUE(processor.Process(command, activity).IsEmpty());
  EXPECT_EQ(command.Command, activity);
  EXPECT_EQ(u"m1", target->last_id);

  // A target that cannot be cancelled runs Process inside the start.
  Common::Guid started;
  Result result;
  EXPECT_EQ(processor.StartProcess(command, started, result), nullptr);
  EXPECT_EQ(1, result.count);
  EXPECT_TRUE(result.result.IsEmpty());
  EXPECT_EQ(command.Command, started);

  Tol::ControlMessage control;
  control.Operation.Action = 7;
  EXPECT_EQ(0x12345678u, processor.Control(control).GetCode());  // the target's error, unchanged
  EXPECT_EQ(7u, target->last_action);

  target.reset();  // the connection closes: the processor kept no strong reference
  Common::Guid untouched;
  ExpectClosed(processor.Process(command, untouched));
  EXPECT_TRUE(untouched.IsNull());
  ExpectClosed(processor.Control(control));
  Result closed;
  EXPECT_EQ(processor.StartProcess(command, untouched, closed), nullptr);
  EXPECT_EQ(1, closed.count);
  ExpectClosed(closed.result);
  EXPECT_TRUE(untouched.IsNull());
}

TEST(ProtectedStorageFacadeTest, ResolvesThrowsTheResolversErrorAndClosed) {
  auto resolver = std::make_shared<Resolver>();
  ProtectedStorageFacade storage(Connection(), resolver);
  EXPECT_EQ(u"user of token", storage.ResolveUserName(u"token"));
  try {
    storage.ResolveUserName(u"bad");
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(0x00AB0001u, error.GetCode());
  }

  resolver.reset();
  try {
    storage.ResolveUserName(u"token");
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    ExpectClosed(error);
  }
}

}  // namespace
}  // namespace PyBind
