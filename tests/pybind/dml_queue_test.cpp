#include "pybind/dml/dml_queue_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dml/client/options/report_options.h"
#include "dml/object_key.h"
#include "dml/server/local_database.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "pybind/dml/dml_messages.h"
#include "pybind/runtime/execution_system.h"
#include "pybind/services/message_queue.h"
#include "pybind/services/messenger_registry.h"
#include "pycommon/dml/dml_messengers.h"
#include "python_env.h"

namespace PyBind {
namespace {

using namespace std::chrono_literals;
using namespace Por::Testing;
using DmlTest::RunSync;

// {"ID": key n, "n": n, "Color": color}, an "Example::Item"; with a root "Source" when sourced.
Dml::UnitPtr Item(uint32_t n, const Common::WString& color, bool sourced = false) {
  UnitPtr item = DmlTest::KeyedObject(n, {{"Color", Str(color)}});
  Trait(*item, "Is", Str(u"Example::Item"));
  if (sourced) Trait(*item, "Source", Str(u"site"));
  return Dml::UnitPtr(std::move(item));
}

Dml::UnitPtr KeyOf(uint32_t n) { return Dml::UnitPtr(DmlTest::KeyOf(n)); }

Dml::ViewSpec Red() { return Dml::ViewSpec(Dml::UnitPtr(Comp({{"Color", Str(u"red")}})), nullptr); }

// The Python text of a message (read inside a Python frame, as a script reads it).
std::string TextOf(const MessagePtr& message) {
  boost::python::dict globals;
  globals["m"] = MessageToPython(message);
  boost::python::object text = boost::python::eval("str(m)", globals);
  return boost::python::extract<std::string>(text);
}

uint32_t NumberOf(const MessagePtr& message) {
  return Por::Util::GetUnitValue<Common::Guid>(std::dynamic_pointer_cast<DmlMessageBase>(message)->GetKey()).data1;
}

class DmlQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureInterpreter();
    system_->SetMessengerRegistry(registry_.get());
    queue_->SetMessengerId(registry_->Register(queue_, false));
  }
  void TearDown() override {
    system_->Shutdown();
    registry_->Shutdown();
  }

  DmlQueueRequest Request(Dml::ViewSpec view, int32_t syncsite = kSyncSiteNone, int32_t report_flag = kReportUnset) {
    DmlQueueRequest request;
    request.action_id = system_->NewJobId();
    request.connection_id = connection_;
    request.view = std::move(view);
    request.syncsite = syncsite;
    request.report_flag = report_flag;
    request.messenger_id = queue_->GetMessengerId();
    request.registry = registry_;
    request.office = office_;
    request.factory = &F();
    return request;
  }
  uint64_t Report(Dml::ViewSpec view, int32_t syncsite = kSyncSiteNone) {
    DmlQueueRequest request = Request(std::move(view), syncsite);
    const uint64_t id = request.action_id;
    system_->Launch(id, MakeDmlReportAction(std::move(request)), connection_, queue_->GetMessengerId());
    return id;
  }
  uint64_t Subscribe(Dml::ViewSpec view, int32_t report_flag, int32_t syncsite = kSyncSiteNone) {
    DmlQueueRequest request = Request(std::move(view), syncsite, report_flag);
    const uint64_t id = request.action_id;
    system_->Launch(id, MakeDmlSubscribeAction(std::move(request)), connection_, queue_->GetMessengerId());
    return id;
  }

  // The next `count` messages, waiting up to ten seconds for each.
  std::vector<MessagePtr> Take(size_t count) {
    std::vector<MessagePtr> taken;
    for (int i = 0; i < 1000 && taken.size() < count; ++i) {
      if (MessagePtr m = queue_->Take()) {
        taken.push_back(m);
        continue;
      }
      queue_->AvailableEvent()->TimedWait(10);
    }
    return taken;
  }
  // The types of the next messages up to and including a completion.
  std::vector<uint32_t> TypesUntilCompletion(std::vector<MessagePtr>* messages = nullptr) {
    std::vector<uint32_t> types;
    while (types.empty() || types.back() != kMessageCompletion) {
      std::vector<MessagePtr> next = Take(1);
      if (next.empty()) break;
      types.push_back(next[0]->GetTypeId());
      if (messages != nullptr) messages->push_back(next[0]);
    }
    return types;
  }
  void Create(const Dml::UnitPtr& object) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor_->Register(object, h); }));
  }

  std::shared_ptr<ExecutionSystem> system_ = CreateExecutionSystem(std::make_shared<Common::Event>(true, false));
  std::shared_ptr<MessengerRegistryComponent> registry_ = std::make_shared<MessengerRegistryComponent>();
  std::shared_ptr<MessageQueue> queue_ = std::make_shared<MessageQueue>();
  const Common::Guid connection_ = [] {
    Common::Guid id;
    id.data1 = 0xC0;
    return id;
  }();
  Dml::LocalDatabase db_ = Dml::OpenLocalDatabase(u"in-memory://", F());
  // Requests go through the connection's messengers, as a script's do.
  std::shared_ptr<Dml::PostOffice> office_ = std::make_shared<DmlPostOffice>(connection_, db_.post_office);
  std::shared_ptr<Dml::ObjectRegistry> editor_ = std::make_shared<DmlObjectRegistry>(connection_, db_.editor);
};

TEST_F(DmlQueueTest, ReportPostsOneMessagePerObjectThenTheReportCompletionThenTheCompletion) {
  Create(Item(1, u"red"));
  Create(Item(2, u"blue"));
  Create(Item(3, u"red"));
  std::vector<MessagePtr> messages;
  const uint64_t id = Report(Red());
  EXPECT_EQ(TypesUntilCompletion(&messages),
            (std::vector<uint32_t>{kMessageDmlReport, kMessageDmlReport, kMessageDmlReportCompletion, kMessageCompletion}));
  ASSERT_EQ(messages.size(), 4u);
  for (const MessagePtr& m : messages) {
    EXPECT_EQ(m->GetActionId(), id);
    Common::Guid connection;
    ASSERT_TRUE(m->GetConnectionId(connection));
    EXPECT_EQ(connection, connection_);
  }
  EXPECT_EQ(std::set<uint32_t>({NumberOf(messages[0]), NumberOf(messages[1])}), std::set<uint32_t>({1, 3}));
  EXPECT_EQ(TextOf(messages[2]), "<dml-report-completion action='" + std::to_string(id) + "'/>");
  EXPECT_EQ(TextOf(messages[3]), "<successfull-completion action='" + std::to_string(id) + "'/>");

  // An empty view: the two completions only.
  Report(Dml::ViewSpec(Dml::UnitPtr(Comp({{"Color", Str(u"green")}})), nullptr));
  EXPECT_EQ(TypesUntilCompletion(), (std::vector<uint32_t>{kMessageDmlReportCompletion, kMessageCompletion}));
}

TEST_F(DmlQueueTest, ReportWithSyncSiteLeavesOutObjectsThatFailTheTest) {
  Create(Item(1, u"red", true));
  Create(Item(2, u"red", false));
  std::vector<MessagePtr> messages;
  Report(Red(), kSyncSiteNoSource);
  EXPECT_EQ(TypesUntilCompletion(&messages),
            (std::vector<uint32_t>{kMessageDmlReport, kMessageDmlReportCompletion, kMessageCompletion}));
  EXPECT_EQ(NumberOf(messages[0]), 2u);
}

TEST_F(DmlQueueTest, SubscribeByReportFlag) {
  struct Case {
    int32_t report_flag;
    bool limit_zero;  // what the entry point sends for report=False
    std::vector<uint32_t> before_changes;
  } cases[] = {
      {kReportOn, false, {kMessageDmlReport, kMessageDmlReportCompletion}},
      {kReportUnset, false, {kMessageDmlCreate}},  // the objects of the view arrive as created
      {kReportOff, true, {}},
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report_flag);
    // One object in the view before the subscribe, one created after it.
    const Common::WString colour = u"colour" + Common::WidenBytes(std::to_string(c.report_flag));
    Create(Item(++n, colour));
    Dml::ViewSpec view(Dml::UnitPtr(Comp({{"Color", Str(colour)}})), nullptr);
    if (c.limit_zero) view = Dml::ReportOptions::WithLimit(view, 0, F());
    const uint64_t id = Subscribe(view, c.report_flag);
    // What the view held arrives before the create: created earlier, the object would be read
    // with the others. Without them, a pause lets the subscription take hold.
    std::vector<MessagePtr> messages = Take(c.before_changes.size());
    if (c.before_changes.empty()) std::this_thread::sleep_for(50ms);
    const uint32_t created = ++n;
    Create(Item(created, colour));
    for (MessagePtr& m : Take(1)) messages.push_back(m);
    ASSERT_EQ(messages.size(), c.before_changes.size() + 1);
    for (size_t i = 0; i < c.before_changes.size(); ++i) {
      EXPECT_EQ(messages[i]->GetTypeId(), c.before_changes[i]);
      if (i == 0) {
        EXPECT_EQ(NumberOf(messages[i]), created - 1);
      }
    }
    EXPECT_EQ(messages.back()->GetTypeId(), kMessageDmlCreate);
    EXPECT_EQ(NumberOf(messages.back()), created);
    EXPECT_TRUE(system_->Cancel(id));
    std::vector<MessagePtr> end;
    EXPECT_EQ(TypesUntilCompletion(&end), std::vector<uint32_t>{kMessageCompletion});
    ASSERT_FALSE(end.empty());
    EXPECT_NE(TextOf(end.back()).find("<completion action='" + std::to_string(id) + "'>"), std::string::npos);
  }
}

TEST_F(DmlQueueTest, ChangesArriveAsCreateUpdateDeleteWithTheirTexts) {
  const Dml::UnitPtr first = Item(1, u"red");
  Create(first);
  const uint64_t id = Subscribe(Red(), kReportOn);
  ASSERT_EQ(Take(2).size(), 2u);  // report and report completion
  const Dml::UnitPtr sized(Por::Util::CreatePackedDiff(*first, *DmlTest::KeyedObject(1, {{"Color", Str(u"red")}, {"Size", DW(7)}}), F()));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor_->Update(KeyOf(1), sized, h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor_->Unregister(KeyOf(1), h); }));
  std::vector<MessagePtr> changes = Take(2);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0]->GetTypeId(), kMessageDmlUpdate);
  EXPECT_EQ(changes[1]->GetTypeId(), kMessageDmlDelete);
  const std::string guid = Common::GuidTemplate::ToString(Dml::GetIdByKey(*KeyOf(1)));
  const std::string action = std::to_string(id);
  EXPECT_EQ(TextOf(changes[1]), "<delete id='" + guid + "' action='" + action + "'/>");
  const std::string update = TextOf(changes[0]);
  EXPECT_EQ(update.rfind("<update id='" + guid + "' action='" + action + "'>\n", 0), 0u) << update;
  EXPECT_NE(update.find("Size"), std::string::npos) << update;
  EXPECT_EQ(update.substr(update.size() - 10), "\n</update>") << update;
  system_->Cancel(id);
  TypesUntilCompletion();
}

TEST_F(DmlQueueTest, SubscriptionWithSyncSiteFollowsOnlyObjectsItSawPass) {
  Create(Item(1, u"red", true));   // before, passes: reported
  Create(Item(2, u"red", false));  // before, fails
  const uint64_t id = Subscribe(Red(), kReportOn, kSyncSiteSource);
  std::vector<MessagePtr> first = Take(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(NumberOf(first[0]), 1u);
  EXPECT_EQ(first[1]->GetTypeId(), kMessageDmlReportCompletion);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor_->Unregister(KeyOf(2), h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor_->Unregister(KeyOf(1), h); }));
  std::vector<MessagePtr> changes = Take(1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]->GetTypeId(), kMessageDmlDelete);
  EXPECT_EQ(NumberOf(changes[0]), 1u);
  system_->Cancel(id);
  EXPECT_EQ(TypesUntilCompletion(), std::vector<uint32_t>{kMessageCompletion});  // nothing for object 2
}

TEST_F(DmlQueueTest, AnObjectTheSinkCannotCopyBecomesAnExceptionMessageAndTheReportGoesOn) {
  auto fake = std::make_shared<DmlTest::FakePostOffice>();
  fake->objects = {Dml::UnitPtr(Comp({{"Color", Str(u"red")}})), Item(2, u"red")};  // the first has no key
  office_ = fake;
  std::vector<MessagePtr> messages;
  Report(Red());
  EXPECT_EQ(TypesUntilCompletion(&messages), (std::vector<uint32_t>{kMessageException, kMessageDmlReport,
                                                                    kMessageDmlReportCompletion, kMessageCompletion}));
  EXPECT_NE(TextOf(messages[0]).find("<exception action="), std::string::npos);
  EXPECT_EQ(NumberOf(messages[1]), 2u);

  // A failed report ends the action with its error, without a report completion.
  fake->result = Common::Error::Create(1, 0x00FC0001);
  Report(Red());
  EXPECT_EQ(TypesUntilCompletion(), (std::vector<uint32_t>{kMessageException, kMessageDmlReport, kMessageCompletion}));
}


TEST_F(DmlQueueTest, SubscriptionsSeeEveryChangeOnceWhileThreadsCreateAndReport) {
  constexpr int kSubscriptions = 3, kWriters = 4, kPerWriter = 25;
  std::vector<uint64_t> subscriptions;
  for (int i = 0; i < kSubscriptions; ++i) subscriptions.push_back(Subscribe(Red(), kReportOn));
  ASSERT_EQ(Take(kSubscriptions).size(), size_t{kSubscriptions});  // the report completions
  // Each writer creates its objects and runs reports into a queue of its own, directly on its thread.
  std::vector<std::shared_ptr<MessageQueue>> report_queues;
  for (int w = 0; w < kWriters; ++w) {
    report_queues.push_back(std::make_shared<MessageQueue>());
    report_queues.back()->SetMessengerId(registry_->Register(report_queues.back(), false));
  }
  std::vector<DmlQueueRequest> report_requests;
  for (int w = 0; w < kWriters; ++w) {
    report_requests.push_back(Request(Red()));
    report_requests.back().messenger_id = report_queues[w]->GetMessengerId();
  }
  std::atomic<int> failures{0};
  PyThreadState* saved = PyEval_SaveThread();
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        const Dml::UnitPtr object = Item(1000 * (w + 1) + i, u"red");
        if (RunSync([&](Async::ActionHandler& h) { return editor_->Register(object, h); })) ++failures;
        if (i % 5 == 0 && Async::ExecuteSync(*MakeDmlReportAction(report_requests[w]))) ++failures;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  PyEval_RestoreThread(saved);
  EXPECT_EQ(failures, 0);

  std::set<uint32_t> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kPerWriter; ++i) expected.insert(1000 * (w + 1) + i);
  }
  // Every subscription's messages, by action: each created object exactly once.
  std::map<uint64_t, std::multiset<uint32_t>> created;
  for (const MessagePtr& m : Take(kSubscriptions * expected.size())) {
    ASSERT_EQ(m->GetTypeId(), kMessageDmlCreate);
    created[m->GetActionId()].insert(NumberOf(m));
  }
  ASSERT_EQ(created.size(), size_t{kSubscriptions});
  for (auto& [action, numbers] : created) EXPECT_EQ(std::set<uint32_t>(numbers.begin(), numbers.end()).size(), numbers.size());
  for (auto& [action, numbers] : created) EXPECT_EQ(std::set<uint32_t>(numbers.begin(), numbers.end()), expected);
  EXPECT_FALSE(queue_->HasMessages());
  for (uint64_t id : subscriptions) system_->Cancel(id);
  for (int i = 0; i < kSubscriptions; ++i) EXPECT_EQ(TypesUntilCompletion(), std::vector<uint32_t>{kMessageCompletion});
  // The writers' reports: each saw a growing prefix of what was created, and ended normally.
  for (auto& queue : report_queues) {
    std::vector<MessagePtr> all = queue->TakeAll();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const MessagePtr& m) { return m->GetTypeId() == kMessageDmlReportCompletion; }),
              kPerWriter / 5);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const MessagePtr& m) { return m->GetTypeId() == kMessageException; }), 0);
  }
}

}  // namespace
}  // namespace PyBind
