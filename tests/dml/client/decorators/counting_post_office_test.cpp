// The counting post office over scripted inner offices: the counter object of a counting Subscribe
// kept current from the changes each Read sees.
#include "dml/client/decorators/counting_post_office.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dml/client/options/report_options.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "por/util/apply_diff.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/value_access.h"
#include "por/util/unit_compare.h"
#include "por/unit_value.h"

namespace {

using namespace Por::Testing;
using DmlTest::Change;
using DmlTest::FakePostOffice;
using DmlTest::FakeSubscription;
using DmlTest::RunSync;

UnitPtr CounterTemplate() {
  Common::Guid id;
  id.data1 = 0xC0;
  return Comp({{"ID", With(GuidU(id), "PrimaryKey", Nil())}});
}

Dml::UnitPtr Counter(uint32_t value) {
  UnitPtr counter = CounterTemplate();
  Set(*counter, "CounterValue", DW(value));
  return Dml::UnitPtr(std::move(counter));
}

Dml::ViewSpec CountingSpec(bool full = false) {
  UnitPtr options = Comp({{"Counter", Comp({{"CounterObjectTemplate", CounterTemplate()}})}});
  if (full) Set(*options, "FullObjectNotifications", Bool(true));
  return Dml::ViewSpec(DmlTest::Share(Comp({})), DmlTest::Share(std::move(options)));
}

Change Created(uint32_t n) { return {0, Dml::UnitPtr(DmlTest::KeyedObject(n)), nullptr}; }
Change Deleted(uint32_t n) { return {2, Dml::UnitPtr(DmlTest::KeyOf(n)), nullptr}; }
Change Updated(uint32_t n) { return {1, Dml::UnitPtr(DmlTest::KeyOf(n)), Dml::UnitPtr(Comp({}))}; }

// Logs the counter values it is handed: "report 3"; "4" for a diff applied to the counter object
// it holds; "3>4" for an update with full objects.
class CounterReader : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& object) override {
    log.push_back("report " + std::to_string(Dml::ReportOptions::GetCounterValue(object)));
    current = Por::Util::CopyUnit(object, F());
  }
  void OnCreated(const Por::View::Unit&) override { log.push_back("created"); }
  void OnUpdated(const Por::View::Unit& first, const Por::View::Unit& second) override {
    if (throws) throw Common::Error::Create(1, 0xFC0042);
    if (Por::Util::IsComposite(first) && Por::Util::FindPropertyIn(&first, "CounterValue") != nullptr) {
      log.push_back(std::to_string(Dml::ReportOptions::GetCounterValue(first)) + ">" +
                    std::to_string(Dml::ReportOptions::GetCounterValue(second)));
      return;
    }
    EXPECT_TRUE(Por::Util::UnitsEqual(first, *DmlTest::KeyOf(0xC0)));  // the template's key
    current = Por::Util::ApplyDiff(*current, second, F());
    log.push_back(std::to_string(Dml::ReportOptions::GetCounterValue(*current)));
  }
  void OnDeleted(const Por::View::Unit&) override { log.push_back("deleted"); }

  std::vector<std::string> log;
  UnitPtr current;
  bool throws = false;
};

// Keeps the last result and counts the completions.
struct Results : Async::ActionHandler {
  void OnCompletion(Common::Error r) override {
    result = std::move(r);
    ++calls;
  }
  Common::Error result;
  int calls = 0;
};

struct CountingFixture {
  CountingFixture() : inner(std::make_shared<FakePostOffice>()), office(inner, F()) {}

  // Subscribes; the inner office reports `counters` and completes with `result`.
  Common::Error Subscribe(std::vector<Dml::UnitPtr> counters, Common::Error result = Common::Error(),
                          bool full = false) {
    inner->objects = std::move(counters);
    inner->result = std::move(result);
    auto fake = std::make_unique<FakeSubscription>();
    feed = fake.get();
    inner->next_subscription = std::move(fake);
    const Dml::ViewSpec spec = CountingSpec(full);
    return RunSync([&](Async::ActionHandler& h) { return office.Subscribe(spec, reader, subscription, h); });
  }
  // One read over `changes`, completing with `result`.
  Common::Error Read(std::vector<Change> changes, Common::Error result = Common::Error()) {
    feed->Push({std::move(changes), std::move(result)});
    return RunSync([&](Async::ActionHandler& h) { return subscription->Read(reader, h); });
  }

  std::shared_ptr<FakePostOffice> inner;
  Dml::Server::CountingPostOffice office;
  CounterReader reader;
  std::unique_ptr<Dml::Subscription> subscription;
  FakeSubscription* feed = nullptr;
};

TEST(CountingPostOffice, ReadsTurnCreationsAndDeletionsIntoOneCounterUpdate) {
  CountingFixture f;
  ASSERT_FALSE(f.Subscribe({Counter(3)}));
  ASSERT_NE(f.subscription, nullptr);
  EXPECT_NE(dynamic_cast<FakeSubscription*>(f.subscription.get()), f.feed);  // wrapped
  EXPECT_FALSE(f.Read({Created(1), Created(2), Deleted(1)}));
  EXPECT_FALSE(f.Read({Created(3), Deleted(2)}));  // unchanged count: nothing
  EXPECT_FALSE(f.Read({Updated(3), Updated(3)}));
  // The inner read's failure reaches the caller after the change.
  EXPECT_EQ(f.Read({Deleted(3), Deleted(4), Deleted(5), Deleted(6), Deleted(7)}, Common::Error::Create(1, 0xFC0042))
                .GetCode(),
            0xFC0042u);
  EXPECT_EQ(f.reader.log, (std::vector<std::string>{"report 3", "4", "4294967295"}));  // below zero wraps

  CountingFixture full;
  ASSERT_FALSE(full.Subscribe({Counter(3)}, Common::Error(), /*full=*/true));
  EXPECT_FALSE(full.Read({Created(1), Created(2)}));
  EXPECT_EQ(full.reader.log, (std::vector<std::string>{"report 3", "3>5"}));
}

TEST(CountingPostOffice, SubscribeOutcomes) {
  struct Case {
    const char* name;
    std::vector<Dml::UnitPtr> counters;
    Common::Error inner;
    uint32_t code;      // of the caller's result, 0 for success
    bool subscription;  // whether the slot holds one
  };
  const Common::Error failed = Common::Error::Create(1, 0xFC0042);
  const std::vector<Case> cases = {
      {"no counter object", {}, Common::Error(), 0xFC0001, true},
      {"no counter object, inner failure", {}, failed, 0xFC0001, false},
      {"inner failure after the count", {Counter(3)}, failed, 0xFC0042, false},
      {"the last counter object counts", {Counter(3), Counter(9)}, Common::Error(), 0, true},
      {"a count of 0xFFFFFFFF", {Counter(0xFFFFFFFF)}, Common::Error(), 0, true},
      {"an object without CounterValue counts 0", {Dml::UnitPtr(CounterTemplate())}, Common::Error(), 0, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CountingFixture f;
    const Common::Error result = f.Subscribe(test.counters, test.inner);
    EXPECT_EQ(result.GetCode(), test.code);
    if (test.code == 0xFC0001) {
      EXPECT_EQ(result.GetText(), u"Counter was not obtained");
    }
    EXPECT_EQ(f.subscription != nullptr, test.subscription);
    EXPECT_EQ(f.reader.log.size(), test.counters.size());
  }

  // Counted from the last counter object: one deletion brings 9 to 8, 0xFFFFFFFF to 0xFFFFFFFE.
  CountingFixture last;
  ASSERT_FALSE(last.Subscribe({Counter(3), Counter(9)}));
  EXPECT_FALSE(last.Read({Deleted(1)}));
  EXPECT_EQ(last.reader.log.back(), "8");
  CountingFixture high;
  ASSERT_FALSE(high.Subscribe({Counter(0xFFFFFFFF)}));
  EXPECT_FALSE(high.Read({Deleted(1)}));
  EXPECT_EQ(high.reader.log.back(), "4294967294");
}

TEST(CountingPostOffice, RefusedBeforeTheInnerOffice) {
  auto inner = std::make_shared<FakePostOffice>();
  Dml::Server::CountingPostOffice office(inner, F());
  CounterReader reader;
  std::unique_ptr<Dml::Subscription> slot;

  // A template without a key: 0xFC000A through the handler, inside the call.
  const Dml::ViewSpec keyless(DmlTest::Share(Comp({})),
                              DmlTest::Share(Comp({{"Counter", Comp({{"CounterObjectTemplate", Comp({})}})}})));
  Results once;
  EXPECT_EQ(office.Subscribe(keyless, reader, slot, once), nullptr);
  EXPECT_EQ(once.calls, 1);
  EXPECT_EQ(once.result.GetCode(), 0xFC000Au);

  // "Counter" without a template: the unit model's not-found error is thrown.
  const Dml::ViewSpec no_template(DmlTest::Share(Comp({})), DmlTest::Share(Comp({{"Counter", Comp({})}})));
  EXPECT_EQ(DmlTest::ErrorOf([&] { office.Subscribe(no_template, reader, slot, once); }).GetCode(), 0xFA0020u);
  EXPECT_EQ(once.calls, 1);
  EXPECT_EQ(inner->subscribes, 0);

  // Without "Counter", and for every Report, the inner office's answer as it is.
  const Dml::ViewSpec plain(DmlTest::Share(Comp({})), DmlTest::Share(Comp({{"LimitOptions", DW(2)}})));
  inner->objects = {Counter(1)};
  auto fake = std::make_unique<FakeSubscription>();
  FakeSubscription* raw = fake.get();
  inner->next_subscription = std::move(fake);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return office.Subscribe(plain, reader, slot, h); }));
  EXPECT_EQ(slot.get(), raw);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return office.Report(CountingSpec(), reader, h); }));
  EXPECT_EQ(inner->reports, 1);
  EXPECT_EQ(reader.log, (std::vector<std::string>{"report 1", "report 1"}));
}

TEST(CountingPostOffice, OneReadAtATimeAndThrowingReaders) {
  CountingFixture f;
  ASSERT_FALSE(f.Subscribe({Counter(3)}));
  Results first, second;
  std::shared_ptr<Async::Job> waiting = f.subscription->Read(f.reader, first);
  ASSERT_TRUE(f.feed->IsWaiting());
  EXPECT_EQ(f.subscription->Read(f.reader, second), nullptr);
  EXPECT_EQ(second.result.GetCode(), 0xF90001u);
  f.feed->Push({{Created(1)}, Common::Error()});
  EXPECT_EQ(first.calls, 1);
  EXPECT_FALSE(first.result);
  EXPECT_EQ(f.reader.log.back(), "4");

  // A reader that throws from the update: the read still completes, and the change counts as
  // reported.
  f.reader.throws = true;
  EXPECT_FALSE(f.Read({Created(2)}));
  f.reader.throws = false;
  EXPECT_FALSE(f.Read({Created(3)}));
  EXPECT_EQ(f.reader.log.back(), "6");
}

}  // namespace
