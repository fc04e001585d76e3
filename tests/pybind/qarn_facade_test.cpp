// The item-tree facades of a connection over a local database, driven as the Python global tree
// drives them: a report's action id comes back while the source still holds the report, and
// subscriptions see every change of concurrent writers exactly once.
#include "pybind/qarn/qarn_view.h"

#include <gtest/gtest.h>

#include <boost/python/extract.hpp>
#include <boost/python/str.hpp>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/sync.h"
#include "pybind/runtime/gil.h"
#include "pybind/services/message.h"
#include "pybind/services/message_queue.h"
#include "pycommon/dml/dml_messengers.h"
#include "python_env.h"
#include "qarn/qvd/item_fixtures.h"

namespace PyBind {
namespace {

using QarnTest::ItemObject;
using Qarn::Qlm::ItemKey;

const ItemKey kMachines[] = {ItemKey(u"m1", "machine"), ItemKey(u"m2", "machine")};

Common::Guid ConnectionId() {
  Common::Guid id;
  id.data1 = 0x7A;
  return id;
}

// Forwards to the database's post office; a report starts only once the gate opens (or after ten
// seconds, so that a launch that waits for its report fails the test instead of hanging it).
class HeldPostOffice final : public Dml::PostOffice {
 public:
  explicit HeldPostOffice(Dml::PostOffice& target) : target_(target) {}

  std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec& view, Dml::ReportReader& initial,
                                        std::unique_ptr<Dml::Subscription>& out,
                                        Async::ActionHandler& handler) override {
    return target_.Subscribe(view, initial, out, handler);
  }
  std::shared_ptr<Async::Job> Report(const Dml::ViewSpec& view, Dml::ReportReader& reader,
                                     Async::ActionHandler& handler) override {
    if (holding_) gate_.TimedWait(10000);
    return target_.Report(view, reader, handler);
  }

  void Hold() { holding_ = true; }
  void Release() { gate_.Set(); }

 private:
  Dml::PostOffice& target_;
  std::atomic<bool> holding_{false};
  Common::Event gate_{true, false};
};

class QarnFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureInterpreter();
    db_.StoreAll({ItemObject(RootItemKey(), u"", {}), ItemObject(kMachines[0], u"m1", {RootItemKey()}),
                  ItemObject(kMachines[1], u"m2", {RootItemKey()})});
    provider_ = MakeQarnProviderFacade(ConnectionId(), false, std::make_shared<DmlPostOffice>(ConnectionId(), held_));
    view_ = provider_->OpenView(QarnViewParameters());
  }

  // A new unbounded Python queue.
  std::shared_ptr<MessageQueue> NewQueue() {
    queue_objects_.push_back(test::Eval("velrun.common.Queue(size_limit=None)"));
    return ExtractMessageQueue(0, queue_objects_.back());
  }
  QarnQueueRequest Request(const std::shared_ptr<MessageQueue>& queue, int32_t report_mode) {
    QarnQueueRequest request;
    request.key = RootItemKey();
    request.queue = queue;
    request.report_mode = report_mode;
    return request;
  }
  // The next `count` messages, waiting up to ten seconds for each.
  static std::vector<MessagePtr> Take(MessageQueue& queue, size_t count) {
    std::vector<MessagePtr> taken;
    for (int i = 0; i < 1000 && taken.size() < count; ++i) {
      if (MessagePtr m = queue.Take()) {
        taken.push_back(m);
        continue;
      }
      queue.AvailableEvent()->TimedWait(10);
    }
    return taken;
  }
  static std::string KeyText(const MessagePtr& message) {
    return boost::python::extract<std::string>(boost::python::str(message->GetAttribute(boost::python::str("key"))));
  }

  QarnTest::ItemDatabase db_{u"in-memory://"};
  std::shared_ptr<HeldPostOffice> held_ = std::make_shared<HeldPostOffice>(db_.office());
  std::shared_ptr<QarnProvider> provider_;
  std::shared_ptr<QarnView> view_;
  std::vector<boost::python::object> queue_objects_;
};

TEST_F(QarnFacadeTest, AReportsActionIdComesBackWhileTheSourceHoldsTheReport) {
  std::shared_ptr<MessageQueue> queue = NewQueue();
  held_->Hold();
  const auto start = std::chrono::steady_clock::now();
  const uint64_t action = view_->ReportChildren(Request(queue, kQarnReportAsReport));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the call waited for its report";
  EXPECT_EQ(queue->Take(), nullptr);
  held_->Release();
  const std::vector<MessagePtr> messages = Take(*queue, 4);
  std::vector<uint32_t> types;
  for (const MessagePtr& m : messages) {
    types.push_back(m->GetTypeId());
    EXPECT_EQ(m->GetActionId(), action);
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{kMessageQarnReport, kMessageQarnReport, kMessageQarnReportCompletion,
                                          kMessageCompletion}));
}

TEST_F(QarnFacadeTest, SubscriptionsSeeEveryChangeOfConcurrentWritersOnce) {
  constexpr int kWriters = 4;
  constexpr int kEach = 10;
  std::vector<std::shared_ptr<MessageQueue>> queues;
  std::vector<uint64_t> actions;
  for (int i = 0; i < 3; ++i) {
    queues.push_back(NewQueue());
    actions.push_back(view_->SubscribeToChildren(Request(queues.back(), kQarnReportNone)));
  }
  {
    // Written once every call has returned: each subscription is open by then.
    MultiThreadingUnlock unlocked;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([this, w] {
        for (int n = 0; n < kEach; ++n) {
          const std::u16string name = Common::FromUtf8("w" + std::to_string(w) + "-" + std::to_string(n));
          EXPECT_FALSE(db_.Store(ItemObject(ItemKey(name, "machine"), name, {RootItemKey()})));
        }
      });
    }
    for (std::thread& t : writers) t.join();
  }
  for (size_t i = 0; i < queues.size(); ++i) {
    SCOPED_TRACE(i);
    std::map<std::string, int> seen;
    for (const MessagePtr& m : Take(*queues[i], kWriters * kEach)) {
      EXPECT_EQ(m->GetTypeId(), static_cast<uint32_t>(kMessageQarnCreate));
      EXPECT_EQ(m->GetActionId(), actions[i]);
      ++seen[KeyText(m)];
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kEach));
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
  }
  // Cancelled, each posts its completion last and nothing after it.
  for (size_t i = 0; i < queues.size(); ++i) {
    test::Eval("velrun.common.cancel_action(" + std::to_string(actions[i]) + ")");
    const std::vector<MessagePtr> end = Take(*queues[i], 1);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0]->GetTypeId(), static_cast<uint32_t>(kMessageCompletion));
    EXPECT_EQ(queues[i]->Take(), nullptr);
  }
}

}  // namespace
}  // namespace PyBind
