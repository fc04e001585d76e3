// The Tol messaging channel: which listener events reach the queue under each flag word, what the
// messages carry, and the exception messages that no flag holds back.
#include "pybind/tol/tol_messaging_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_compare.h"
#include "pybind/services/message_queue.h"
#include "pybind/services/messenger_registry.h"
#include "pybind/tol/tol_messages.h"
#include "python_env.h"
#include "tol/listening/listening_fixtures.h"

namespace PyBind {
namespace {

using namespace Por::Testing;
using TolTest::Id;
using TolTest::Record;

constexpr uint64_t kAction = 17;

class TolChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureInterpreter();
    queue_->SetMessengerId(registry_->Register(queue_, false));
  }
  void TearDown() override { registry_->Shutdown(); }

  TolMessagingChannel Channel(uint32_t flags) {
    return TolMessagingChannel(kAction, connection_, flags, queue_->GetMessengerId(), registry_, F());
  }

  // Every event once, in the listener's slot order, about activity 1.
  void AllEvents(TolMessagingChannel& channel) {
    const UnitPtr record = TolTest::MakeActivityUnit(Record(1));
    channel.OnInInterest(Tol::History::Plain::Activity(Por::BaseObjectState(*record, &F())));
    channel.OnStarted(Id(1));
    channel.OnCompleted(Id(1));
    channel.OnProgress(Id(1), *Str(u"progress"));
    channel.OnResult(Id(1), *Str(u"result"));
    channel.OnCompletion(Id(1), *Str(u"completion"));
    channel.OnEscalate(Id(1), *Str(u"issue"));
    channel.OnResume(Id(1), *Str(u"solution"));
    channel.OnOutOfInterest(Id(1));
  }

  std::vector<MessagePtr> TakeAll() {
    std::vector<MessagePtr> taken;
    while (MessagePtr m = queue_->Take()) taken.push_back(m);
    return taken;
  }

  static std::vector<uint32_t> Types(const std::vector<MessagePtr>& messages) {
    std::vector<uint32_t> types;
    for (const MessagePtr& m : messages) types.push_back(m->GetTypeId());
    return types;
  }

  std::shared_ptr<MessengerRegistryComponent> registry_ = std::make_shared<MessengerRegistryComponent>();
  std::shared_ptr<MessageQueue> queue_ = std::make_shared<MessageQueue>();
  const Common::Guid connection_ = Id(0xC0);
};

TEST_F(TolChannelTest, FlagsSelectTheEvents) {
  struct Case {
    uint32_t flags;
    std::vector<uint32_t> types;
  };
  const Case cases[] = {
      {kListenVerbosely, {10, 12, 14, 17, 18, 13, 15, 16, 11}},
      {kListenScope, {10, 11}},
      {kListenState, {12, 14, 13, 15, 16}},
      {kListenProgress, {17}},
      {kListenResult, {18}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    TolMessagingChannel channel = Channel(c.flags);
    AllEvents(channel);
    const std::vector<MessagePtr> messages = TakeAll();
    EXPECT_EQ(Types(messages), c.types);
    for (const MessagePtr& m : messages) {
      const auto& tol = dynamic_cast<const TolMessage&>(*m);
      EXPECT_EQ(tol.GetActivityId(), Id(1));
      EXPECT_EQ(m->GetActionId(), kAction);
      Common::GuidTemplate connection;
      EXPECT_TRUE(m->GetConnectionId(connection));
      EXPECT_EQ(connection, connection_);
    }
  }
}

TEST_F(TolChannelTest, MessagesCarryTheirNamesAndOwnCopiesOfTheValues) {
  TolMessagingChannel channel = Channel(kListenVerbosely);
  UnitPtr progress = Comp({{"Percent", DW(10)}});
  channel.OnProgress(Id(1), *progress);
  progress.reset();  // the unit was lent for the call
  channel.OnStarted(Id(1));
  const std::vector<MessagePtr> messages = TakeAll();
  ASSERT_EQ(messages.size(), 2u);
  const auto& progressed = dynamic_cast<const TolMessage&>(*messages[0]);
  EXPECT_STREQ(progressed.GetName(), "activity-progress");
  ASSERT_NE(progressed.GetValue(), nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*progressed.GetValue(), *Comp({{"Percent", DW(10)}})));
  const auto& started = dynamic_cast<const TolMessage&>(*messages[1]);
  EXPECT_STREQ(started.GetName(), "activity-started");
  EXPECT_EQ(started.GetValue(), nullptr);
}

TEST_F(TolChannelTest, FailuresBecomeExceptionMessagesWhateverTheFlags) {
  TolMessagingChannel channel = Channel(0);
  // A record whose "ID" holds no GUID cannot be read.
  const UnitPtr record = Comp({{"ID", Str(u"not a guid")}});
  channel.OnInInterest(Tol::History::Plain::Activity(Por::BaseObjectState(*record, &F())));
  channel.OnListenFailure(Common::Error::Create(1, 0x01FA0013));
  const std::vector<MessagePtr> messages = TakeAll();
  EXPECT_EQ(Types(messages), (std::vector<uint32_t>{kMessageException, kMessageException}));
  for (const MessagePtr& m : messages) EXPECT_EQ(m->GetActionId(), kAction);
}

}  // namespace
}  // namespace PyBind
