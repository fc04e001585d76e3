#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "dml/support/fake_post_office.h"
#include "por/util/properties.h"
#include "qarn/qlm/errors.h"
#include "qarn/qvd/translating_item_provider.h"
#include "qarn/qvd/item_fixtures.h"
#include "support/trace_capture.h"

namespace {

using namespace QarnTest;
using namespace Por::Testing;
using Qarn::Qlm::ItemUpdateSubscription;
using Qarn::Qvd::ProviderSettings;
using Qarn::Qvd::TranslatingItemProvider;

const ItemKey kRoot(u"root", "folder");
const ItemKey kItem = Qarn::Qlm::WithProjection(ItemKey(u"x", "file"), "web");

std::string Line(const ItemKey& key, const std::string& name, const std::string& shown, std::vector<ItemKey> parents) {
  std::string line = Text(key) + " " + name + " [" + shown + "]";
  for (const ItemKey& parent : parents) line += " <- " + Text(parent);
  return line;
}

class ItemUpdateSubscriptionStub final : public ItemUpdateSubscription {
 public:
  std::shared_ptr<Async::Job> Read(Qarn::Qlm::ItemUpdateReader&, Async::ActionHandler& handler) override {
    return Async::CompleteWithSuccess(handler);
  }
};

// Reads until the log holds `count` events (each read waits for a change).
void ReadUntil(ItemUpdateSubscription& subscription, EventLog& log, size_t count) {
  while (log.Count() < count) {
    const Common::Error error = RunSync([&](Async::ActionHandler& h) { return subscription.Read(log, h); });
    ASSERT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
  }
}

class SubscriptionOnStore : public testing::TestWithParam<const char16_t*> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<ItemDatabase>(GetParam());
    provider_ = std::make_unique<TranslatingItemProvider>(ProviderSettings(), db_->office(), F());
  }
  std::unique_ptr<ItemDatabase> db_;
  std::unique_ptr<TranslatingItemProvider> provider_;
};

// An item subscribed to before it exists: created, updated (the whole item), renamed, deleted
// (with the key and the name of its last state).
TEST_P(SubscriptionOnStore, ItemLifeCycle) {
  CollectingConsumer current;
  std::unique_ptr<ItemUpdateSubscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return provider_->SubscribeOnItem(kItem, nullptr, current, subscription, h);
  }));
  ASSERT_NE(subscription, nullptr);
  EXPECT_TRUE(current.Lines().empty());

  const Dml::UnitPtr first = ItemObject(kItem, u"x", {kRoot});
  ASSERT_FALSE(db_->Store(ItemObject(ItemKey(u"x", "file"), u"untagged", {kRoot})));  // another key
  ASSERT_FALSE(db_->Store(first));
  EventLog log;
  ReadUntil(*subscription, log, 1);
  const Dml::UnitPtr shown = ItemObject(kItem, u"x", {kRoot}, u"Shown");
  ASSERT_FALSE(db_->Change(first, shown));
  ReadUntil(*subscription, log, 2);
  const Dml::UnitPtr renamed = ItemObject(kItem, u"y", {kRoot}, u"Shown");
  ASSERT_FALSE(db_->Change(shown, renamed));
  ReadUntil(*subscription, log, 3);
  ASSERT_FALSE(db_->Remove(renamed));
  ReadUntil(*subscription, log, 4);
  EXPECT_EQ(log.Events(), (std::vector<std::string>{
                              "created " + Line(kItem, "x", "shown x", {kRoot}),
                              "updated " + Line(kItem, "x", "Shown", {kRoot}),
                              "updated " + Line(kItem, "y", "Shown", {kRoot}),
                              "deleted " + Text(kItem) + " y",
                          }));
}

TEST_P(SubscriptionOnStore, ChildrenReportedThenChanged) {
  const Dml::UnitPtr a = ItemObject(ItemKey(u"a", "file"), u"a", {kRoot});
  const Dml::UnitPtr stranger = ItemObject(ItemKey(u"s", "file"), u"s", {});
  db_->StoreAll({a, stranger});
  CollectingConsumer current(1);  // asks to stop: the current items are all reported anyway
  std::unique_ptr<ItemUpdateSubscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return provider_->SubscribeOnChildren(kRoot, nullptr, current, subscription, h);
  }));
  EXPECT_EQ(current.Lines(), std::vector<std::string>{Line(ItemKey(u"a", "file"), "a", "shown a", {kRoot})});

  // A change of an object the subscription never saw gives nothing; later events still come.
  ASSERT_FALSE(db_->Change(stranger, ItemObject(ItemKey(u"s", "file"), u"s", {}, u"other")));
  ASSERT_FALSE(db_->Remove(stranger));
  ASSERT_FALSE(db_->Remove(a));
  EventLog log;
  ReadUntil(*subscription, log, 1);
  EXPECT_EQ(log.Events(), std::vector<std::string>{"deleted " + Text(ItemKey(u"a", "file")) + " a"});
}

INSTANTIATE_TEST_SUITE_P(Stores, SubscriptionOnStore, QarnTest::kItemStores, QarnTest::ItemStoreName);

// Changes scripted through a fake subscription.
class ScriptedSubscription : public testing::Test {
 protected:
  void SetUp() override {
    office_.objects = {ItemObject(kItem, u"x", {kRoot})};
    auto fake = std::make_unique<DmlTest::FakeSubscription>();
    fake_ = fake.get();
    office_.next_subscription = std::move(fake);
    CollectingConsumer current;
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
      return provider_.SubscribeOnItem(kItem, nullptr, current, subscription_, h);
    }));
    ASSERT_EQ(current.Lines().size(), 1u);
  }

  Dml::UnitPtr Patch(const Common::WString& display_name) {
    return Dml::UnitPtr(Por::Util::CreatePackedDiff(*ItemObject(kItem, u"x", {kRoot}),
                                                    *ItemObject(kItem, u"x", {kRoot}, display_name), F()));
  }

  std::vector<std::string> Read(std::vector<DmlTest::Change> changes) {
    fake_->Push({std::move(changes), Common::Error()});
    EventLog log;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription_->Read(log, h); }));
    return log.Events();
  }

  DmlTest::FakePostOffice office_;
  DmlTest::FakeSubscription* fake_ = nullptr;
  TranslatingItemProvider provider_{ProviderSettings(), office_, F()};
  std::unique_ptr<ItemUpdateSubscription> subscription_;
};

TEST_F(ScriptedSubscription, BadPatchIsTracedAndLaterPatchesApply) {
  velrun_test::TraceCapture trace;
  const Dml::UnitPtr key = KeyPattern(kItem);
  const Dml::UnitPtr not_packed(Comp({{"DisplayedName", Str(u"broken")}}));
  EXPECT_EQ(Read({{1, key, not_packed}, {1, key, Patch(u"good")}}),
            std::vector<std::string>{"updated " + Line(kItem, "x", "good", {kRoot})});
  const auto errors = trace.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, 3);
  EXPECT_EQ(errors[0].second.GetCode(), 0xFA000Cu);
}

TEST_F(ScriptedSubscription, KeyWithTimeStampKeepsItsEvents) {
  UnitPtr stamped = Qarn::Qlm::KeyToUnit(kItem, F());
  Set(*stamped, "DmlTimeStamp", QW(12345));
  const Dml::UnitPtr key(std::move(stamped));
  EXPECT_EQ(Read({{1, key, Patch(u"stamped")}, {2, key, nullptr}}),
            (std::vector<std::string>{"updated " + Line(kItem, "x", "stamped", {kRoot}), "deleted " + Text(kItem) + " x"}));
}

TEST_F(ScriptedSubscription, UnknownObjectsAndNonItemsGiveNoEvent) {
  velrun_test::TraceCapture trace;
  const Dml::UnitPtr other = KeyPattern(ItemKey(u"other", "file"));
  const Dml::UnitPtr no_item(With(Comp({{"ID", Qarn::Qlm::KeyToUnit(ItemKey(u"n", "file"), F())}}), "Is",
                                  Str(u"Qarn::Qlm::Item")));
  EXPECT_EQ(Read({{1, other, Patch(u"x")}, {2, other, nullptr}, {0, no_item, nullptr},
                  {0, ItemObject(ItemKey(u"y", "file"), u"y", {kRoot}), nullptr}}),
            std::vector<std::string>{"created " + Line(ItemKey(u"y", "file"), "y", "shown y", {kRoot})});
  ASSERT_EQ(trace.Errors().size(), 1u);
  EXPECT_EQ(trace.Errors()[0].second.GetCode(), Qarn::Qlm::ErrorCode::kCannotInitialize);
}

TEST_F(ScriptedSubscription, ReadFailurePasses) {
  fake_->Push({{}, Common::Error::CreateWithText(1, 0xFC0017, u"disposed")});
  EventLog log;
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return subscription_->Read(log, h); }).GetCode(), 0xFC0017u);
}

TEST(ItemSubscription, FailedSubscribeKeepsTheSlot) {
  DmlTest::FakePostOffice office;
  office.result = Common::Error::CreateWithText(1, 0xFC0023, u"refused");
  TranslatingItemProvider provider(ProviderSettings(), office, F());
  std::unique_ptr<ItemUpdateSubscription> slot = std::make_unique<ItemUpdateSubscriptionStub>();
  ItemUpdateSubscription* before = slot.get();
  CollectingConsumer current;
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return provider.SubscribeOnChildren(kRoot, nullptr, current, slot, h); })
                .GetCode(),
            0xFC0023u);
  EXPECT_EQ(slot.get(), before);
}

// Four threads create, update and delete children while one subscription is read; every child
// ends up created, updated and deleted exactly once, in that order.
TEST(ItemSubscription, ReadsWhileOthersWrite) {
  ItemDatabase db(u"in-memory://");
  TranslatingItemProvider provider(ProviderSettings(), db.office(), F());
  CollectingConsumer current;
  std::unique_ptr<ItemUpdateSubscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return provider.SubscribeOnChildren(kRoot, nullptr, current, subscription, h);
  }));
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::u16string name = Common::FromUtf8(std::to_string(t) + "-" + std::to_string(i));
        const ItemKey key(name, "file");
        const Dml::UnitPtr created = ItemObject(key, name, {kRoot});
        const Dml::UnitPtr updated = ItemObject(key, name, {kRoot}, u"changed");
        if (db.Store(created) || db.Change(created, updated) || db.Remove(updated)) ++failures;
      }
    });
  }
  EventLog log;
  ReadUntil(*subscription, log, 3 * kThreads * kPerThread);
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  std::map<std::string, std::string> order;  // local id -> the kinds seen, in order
  for (const std::string& event : log.Events()) {
    const size_t open = event.find("('") + 2;
    order[event.substr(open, event.find('\'', open) - open)] += event.substr(0, 1);
  }
  EXPECT_EQ(order.size(), static_cast<size_t>(kThreads * kPerThread));
  for (const auto& [id, kinds] : order) EXPECT_EQ(kinds, "cud") << id;
}

}  // namespace
