#include <atomic>
#include <thread>

#include "dml/client/decorators/reference_resolver.h"
#include "dml/client/enrichment_fixtures.h"
#include "dml/client/options/report_options.h"
#include "dml/support/fake_post_office.h"
#include "por/util/apply_diff.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

using namespace EnrichmentTest;

// {"Is": Item, "Owner": the parent's key}: the items of the parent.
UnitPtr ItemsOfParent() {
  return TypePattern(u"Example::Item", {{"Owner", With(GuidU(GuidOf(0)), "ObjectIDPlaceholder", Nil())}});
}

// Owners with their item count at "Items".
UnitPtr OwnersWithCounts(UnitPtr child_template = ItemsOfParent()) {
  return TypePattern(u"Example::Owner", {{"Items", With(Nil(), "Count", std::move(child_template))}});
}

uint64_t CountIn(const Por::View::Unit& object, const std::string& property = "Items") {
  return Por::Util::GetUnitValue<uint64_t>(Por::Util::GetProperty(object, property).GetUnit());
}

// Reads until the reader has `n` log lines.
void ReadUntil(Dml::Subscription& subscription, Reader& reader, size_t n) {
  for (int reads = 0; reader.log.size() < n && reads < 100; ++reads) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription.Read(reader, h); }));
  }
  ASSERT_EQ(reader.log.size(), n);
}

class CountTest : public ::testing::TestWithParam<bool> {
 protected:
  CountTest() : core(GetParam()) {
    core.Register(Owner(100, u"north", u"red"));
    core.Register(Owner(101, u"north", u"blue"));
    core.Register(Owner(102, u"south", u"red"));
    for (uint32_t n = 0; n < 7; ++n) core.Register(ItemOf(1000 + n, 100, n % 2 ? u"red" : u"blue"));
    core.Register(ItemOf(1100, 101, u"red"));
  }
  TestCore core;
};

TEST_P(CountTest, EachParentIsReportedOnceWithItsCount) {
  Reader reader;
  ASSERT_FALSE(core.Report(Spec(OwnersWithCounts()), reader));
  ASSERT_EQ(reader.SortedNumbers(), (std::vector<uint32_t>{100, 101, 102}));
  EXPECT_EQ(CountIn(*reader.Find(100)), 7u);
  EXPECT_EQ(CountIn(*reader.Find(101)), 1u);
  EXPECT_EQ(CountIn(*reader.Find(102)), 0u);
  EXPECT_EQ(Por::Util::GetUnitValue<Common::WString>(Por::Util::GetProperty(*reader.Find(101), "Color").GetUnit()),
            u"blue");

  // Two points: both counts, each at its own place (one of them inside a composite).
  UnitPtr two = TypePattern(u"Example::Owner", {{"Items", With(Nil(), "Count", ItemsOfParent())},
                                                {"Stats", Comp({{"Red", With(Nil(), "Count", TypePattern(u"Example::Item", {
                                                    {"Owner", With(GuidU(GuidOf(0)), "ObjectIDPlaceholder", Nil())},
                                                    {"Color", Str(u"red")}}))}})}});
  Reader both;
  ASSERT_FALSE(core.Report(Spec(std::move(two)), both));
  ASSERT_EQ(both.objects.size(), 3u);
  EXPECT_EQ(CountIn(*both.Find(100)), 7u);
  EXPECT_EQ(CountIn(Por::Util::GetProperty(*both.Find(100), "Stats").GetUnit(), "Red"), 3u);
}

TEST_P(CountTest, TheStoreCountsUnlessTheTemplateJoins) {
  auto recorder = std::make_shared<RecordingOffice>(core.office);
  Dml::ReferenceResolver resolver(recorder, F());
  Reader reader;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return resolver.Report(Spec(OwnersWithCounts()), reader, h); }));
  // The parent request, then one counting subscribe per parent, one after another.
  ASSERT_EQ(recorder->kinds, (std::vector<std::string>{"report", "subscribe", "subscribe", "subscribe"}));
  for (size_t i = 1; i < 4; ++i) {
    ASSERT_TRUE(recorder->views[i].options);
    EXPECT_TRUE(Dml::ReportOptions::HasCounter(recorder->views[i].options.get()));
    EXPECT_EQ(Dml::ReportOptions::GetLimit(recorder->views[i].options.get()), 0xFFFFFFFFu);
    EXPECT_NE(Text(*recorder->views[i].pattern).find("EqualValue"), std::string::npos);
  }
  EXPECT_EQ(CountIn(*reader.Find(100)), 7u);

  // A template with a join counts the reported children one by one: the items of the parent in a
  // colour that a southern owner has (red).
  UnitPtr joining = TypePattern(
      u"Example::Item",
      {{"Owner", With(GuidU(GuidOf(0)), "ObjectIDPlaceholder", Nil())},
       {"Color", With(Str(u""), "Join", TypePattern(u"Example::Owner", {{"Region", Str(u"south")},
                                                                         {"Color", With(Str(u""), "JoinPoint", Nil())}}))}});
  recorder->views.clear();
  Reader joined;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return resolver.Report(Spec(OwnersWithCounts(std::move(joining))), joined, h);
  }));
  EXPECT_FALSE(recorder->views.back().options && Dml::ReportOptions::HasCounter(recorder->views.back().options.get()));
  EXPECT_EQ(CountIn(*joined.Find(100)), 3u);
  EXPECT_EQ(CountIn(*joined.Find(101)), 1u);
}

TEST_P(CountTest, ASubscriptionFollowsCountsAndParents) {
  Reader initial;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return core.office->Subscribe(Spec(OwnersWithCounts()), initial, subscription, h);
  }));
  ASSERT_EQ(initial.objects.size(), 3u);
  Dml::UnitPtr owner = initial.Find(100);
  ASSERT_EQ(CountIn(*owner), 7u);

  // 7, 8, 7 as a child is created and deleted.
  core.Register(ItemOf(1007, 100, u"red"));
  Reader changes;
  ReadUntil(*subscription, changes, 1);
  ASSERT_EQ(changes.log[0].rfind("updated 100 ", 0), 0u) << changes.log[0];
  owner = Dml::UnitPtr(Por::Util::ApplyDiff(*owner, *changes.diffs[0], F()));
  EXPECT_EQ(CountIn(*owner), 8u);
  core.Unregister(1007);
  ReadUntil(*subscription, changes, 2);
  owner = Dml::UnitPtr(Por::Util::ApplyDiff(*owner, *changes.diffs[1], F()));
  EXPECT_EQ(CountIn(*owner), 7u);

  // A parent created later is reported with the count 0; deleted after delivery, it is reported deleted.
  core.Register(Owner(105, u"west", u"red"));
  ReadUntil(*subscription, changes, 3);
  EXPECT_EQ(changes.log[2], "created 105");
  EXPECT_EQ(CountIn(*changes.Find(105)), 0u);
  core.Unregister(105);
  ReadUntil(*subscription, changes, 4);
  EXPECT_EQ(changes.log[3], "deleted 105");
  core.Unregister(101);
  ReadUntil(*subscription, changes, 5);
  EXPECT_EQ(changes.log[4], "deleted 101");
}

// The parent's news in batches the test chooses: a parent created and deleted in one batch, before
// any delivery, gives nothing.
TEST(ExtensionSubscription, AParentGoneBeforeItsFirstDeliveryGivesNothing) {
  auto below = std::make_shared<DmlTest::FakePostOffice>();
  below->objects = {Owner(100, u"north", u"red")};
  auto news = std::make_unique<DmlTest::FakeSubscription>();
  DmlTest::FakeSubscription& parent_news = *news;
  below->next_subscription = std::move(news);
  Dml::ReferenceResolver resolver(below, F());
  Reader initial;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return resolver.Subscribe(Spec(OwnersWithCounts()), initial, subscription, h);
  }));
  EXPECT_EQ(initial.log, std::vector<std::string>{"report 100"});
  parent_news.Push({{{0, Owner(106, u"west", u"red"), nullptr}, {2, Dml::UnitPtr(Key(106)), nullptr}}, {}});
  parent_news.Push({{{0, Owner(107, u"west", u"red"), nullptr}}, {}});
  Reader changes;
  ReadUntil(*subscription, changes, 1);
  EXPECT_EQ(changes.log, std::vector<std::string>{"created 107"});
  EXPECT_EQ(CountIn(*changes.Find(107)), 0u);
  parent_news.Push({{{2, Dml::UnitPtr(Key(107)), nullptr}}, {}});
  ReadUntil(*subscription, changes, 2);
  EXPECT_EQ(changes.log[1], "deleted 107");
}

INSTANTIATE_TEST_SUITE_P(Stores, CountTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "SqliteV2" : "InMemory"; });

class ResolveTest : public ::testing::Test {
 protected:
  ResolveTest() : core(false) {
    core.Register(Owner(100, u"north", u"red"));
    core.Register(ItemOf(1000, 100, u"red"));
    core.Register(ItemOf(1001, 999, u"red"));                                            // names no object
    core.Register(Object(u"Example::Item", 1002, {{"Color", Str(u"blue")}}));          // no reference
    core.Register(Object(u"Example::Item", 1003, {{"Owner", GuidU(GuidOf(100))}}));  // no key trait
  }
  // Items with the owner resolved; `strict` is the value of "Strict", none when null.
  static UnitPtr ItemsWithOwners(UnitPtr strict) {
    UnitPtr marker = Nil();
    if (strict) Trait(*marker, "Strict", std::move(strict));
    return TypePattern(u"Example::Item", {{"Owner", With(GuidU(GuidOf(0)), "ResolveAttach", std::move(marker))}});
  }
  TestCore core;
};

TEST_F(ResolveTest, StrictAndNonStrictPoints) {
  struct Case {
    const char* name;
    UnitPtr strict;
    std::vector<uint32_t> reported;
    bool missing_is_nil;
  };
  Case cases[] = {
      {"strict", nullptr, {1000, 1003}, false},
      {"Strict DWord 0 stays strict", DW(0), {1000, 1003}, false},
      {"Strict true", Bool(true), {1000, 1003}, false},
      {"non-strict", Bool(false), {1000, 1001, 1002, 1003}, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader;
    ASSERT_FALSE(core.Report(Spec(ItemsWithOwners(std::move(c.strict))), reader));
    EXPECT_EQ(reader.SortedNumbers(), c.reported);
    const Por::View::Unit& owner = Por::Util::GetProperty(*reader.Find(1000), "Owner").GetUnit();
    EXPECT_EQ(Por::Util::GetUnitValue<Common::WString>(Por::Util::GetProperty(owner, "Region").GetUnit()), u"north");
    // A reference without a key trait gets no branch: reported unchanged.
    EXPECT_EQ(Text(Por::Util::GetProperty(*reader.Find(1003), "Owner").GetUnit()), Text(*GuidU(GuidOf(100))));
    if (c.missing_is_nil) {
      EXPECT_EQ(Text(Por::Util::GetProperty(*reader.Find(1001), "Owner").GetUnit()), Text(*Nil()));
      EXPECT_EQ(Por::Util::FindProperty(*reader.Find(1002), "Owner"), nullptr);
    }
  }
}

TEST_F(ResolveTest, CountIsSplitFirstAndItsParentRequestIsResolved) {
  core.Register(ItemOf(1004, 1000, u"green"));  // an item of item 1000
  auto recorder = std::make_shared<RecordingOffice>(core.office);
  Dml::ReferenceResolver resolver(recorder, F());
  UnitPtr both = TypePattern(u"Example::Item", {{"Color", Str(u"red")},
                                                {"Owner", With(GuidU(GuidOf(0)), "ResolveAttach", Nil())},
                                                {"Items", With(Nil(), "Count", ItemsOfParent())}});
  Reader reader;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return resolver.Report(Spec(std::move(both)), reader, h); }));
  ASSERT_EQ(reader.SortedNumbers(), std::vector<uint32_t>{1000});
  const Dml::UnitPtr item = reader.Find(1000);
  EXPECT_EQ(CountIn(*item), 1u);
  EXPECT_NE(Por::Util::FindProperty(Por::Util::GetProperty(*item, "Owner").GetUnit(), "Region"), nullptr);
  // The plain parent request, the resolving of its two items, then the count of the one accepted.
  ASSERT_EQ(recorder->kinds, (std::vector<std::string>{"report", "subscribe", "subscribe", "subscribe"}));
  EXPECT_NE(Text(*recorder->views[1].pattern).find("ObjectID"), std::string::npos);
  EXPECT_NE(Text(*recorder->views[3].pattern).find("EqualValue"), std::string::npos);
}

TEST_F(ResolveTest, ASubscriptionFollowsTheReferencedObject) {
  Reader initial;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return core.office->Subscribe(Spec(ItemsWithOwners(nullptr)), initial, subscription, h);
  }));
  EXPECT_EQ(initial.SortedNumbers(), (std::vector<uint32_t>{1000, 1003}));
  // The missing owner appears: the held-back item is reported as created.
  core.Register(Owner(999, u"south", u"green"));
  Reader changes;
  ReadUntil(*subscription, changes, 1);
  EXPECT_EQ(changes.log[0], "created 1001");
  // Its owner changes: the item is updated.
  core.Update(Owner(999, u"south", u"green"), Owner(999, u"east", u"green"));
  ReadUntil(*subscription, changes, 2);
  EXPECT_EQ(changes.log[1].rfind("updated 1001 ", 0), 0u) << changes.log[1];
  EXPECT_NE(changes.log[1].find("east"), std::string::npos) << changes.log[1];
  // The item now points elsewhere: the branch subscribes again with the new reference. Until it
  // has resolved, the strict point holds the item back (reported deleted) when a delivery comes
  // in between; either way the item ends with its new owner.
  core.Update(ItemOf(1001, 999, u"red"), ItemOf(1001, 100, u"red"));
  Dml::UnitPtr item = changes.Find(1001);
  item = Dml::UnitPtr(Por::Util::ApplyDiff(*item, *changes.diffs[0], F()));
  size_t diffs = 1;
  for (int reads = 0; reads < 100 && (item == nullptr || Text(*item).find("north") == std::string::npos); ++reads) {
    const size_t seen = changes.log.size();
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(changes, h); }));
    for (size_t i = seen; i < changes.log.size(); ++i) {
      if (changes.log[i] == "deleted 1001") item = nullptr;
      if (changes.log[i] == "created 1001") item = changes.Find(1001);
      if (changes.log[i].rfind("updated 1001 ", 0) == 0) {
        ASSERT_NE(item, nullptr);
        item = Dml::UnitPtr(Por::Util::ApplyDiff(*item, *changes.diffs[diffs++], F()));
      }
    }
  }
  ASSERT_NE(item, nullptr);
  const Por::View::Unit& owner = Por::Util::GetProperty(*item, "Owner").GetUnit();
  EXPECT_EQ(Por::Util::GetUnitValue<Common::WString>(Por::Util::GetProperty(owner, "Region").GetUnit()), u"north");
  for (size_t i = 2; i < changes.log.size(); ++i) EXPECT_EQ(changes.log[i].find("east"), std::string::npos);
}

TEST(ExtensionSubscription, DestroyedWhileNewsArrive) {
  TestCore core(false);
  for (uint32_t n = 0; n < 5; ++n) core.Register(Owner(100 + n, u"north", u"red"));
  for (int round = 0; round < 20; ++round) {
    Reader initial;
    std::unique_ptr<Dml::Subscription> subscription;
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
      return core.office->Subscribe(Spec(OwnersWithCounts()), initial, subscription, h);
    }));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (uint32_t n = 0; !stop; ++n) {
        const Dml::UnitPtr item = ItemOf(5000 + n, 100 + n % 5, u"red");
        RunSync([&](Async::ActionHandler& h) { return core.editor->Register(item, h); });
        RunSync([&](Async::ActionHandler& h) { return core.editor->Unregister(Dml::UnitPtr(Key(5000 + n)), h); });
      }
    });
    Reader changes;
    for (int reads = 0; reads < round % 4; ++reads) {
      RunSync([&](Async::ActionHandler& h) { return subscription->Read(changes, h); });
    }
    subscription.reset();
    stop = true;
    writer.join();
  }
}

}  // namespace
