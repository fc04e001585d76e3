#include "qarn/qvd/translating_item_provider.h"

#include <gtest/gtest.h>

#include <thread>

#include "dml/support/fake_post_office.h"
#include "por/util/properties.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"
#include "qarn/qlm/errors.h"
#include "qarn/qlm/query_patterns.h"
#include "qarn/qvd/item_fixtures.h"
#include "support/trace_capture.h"

namespace {

using namespace QarnTest;
using namespace Por::Testing;
using Qarn::Qvd::ProviderSettings;
using Qarn::Qvd::TranslatingItemProvider;

const ItemKey kRoot(u"root", "folder");
const ItemKey kOther(u"other", "folder");
const ItemKey kA(u"a", "folder");
const ItemKey kB(u"b", "file");
const ItemKey kC(u"c", "file");
const ItemKey kTagged = Qarn::Qlm::WithProjection(ItemKey(u"d", "file"), "web");
const ItemKey kGrandchild(u"e", "file");

// Types, a root with four children (one with two parents, one with a tagged key), a grandchild, and
// an item object the reader refuses.
std::vector<Dml::UnitPtr> Tree() {
  const Qarn::Qlm::ItemType folder("folder", {}, nullptr);
  const Qarn::Qlm::ItemType file("file", {"folder"}, Comp({{"HumanProtocols", Str(u"fs")}}));
  UnitPtr broken = Comp({{"ID", Qarn::Qlm::KeyToUnit(ItemKey(u"broken", "file"), F())},
                         {"PathElement", Str(u"broken")},
                         {"Parents", Qarn::Qlm::KeyListToUnit({kRoot}, F())}});
  Trait(*broken, "Is", Str(u"Qarn::Qlm::Item"));
  return {Dml::UnitPtr(Qarn::Qlm::ItemTypeToUnit(folder, F())),
          Dml::UnitPtr(Qarn::Qlm::ItemTypeToUnit(file, F())),
          ItemObject(kRoot, u"root", {}),
          ItemObject(kA, u"a", {kRoot}),
          ItemObject(kB, u"b", {kRoot}),
          ItemObject(kC, u"c", {kOther, kRoot}),
          ItemObject(kTagged, u"d", {kRoot}),
          ItemObject(kGrandchild, u"e", {kA}),
          Dml::UnitPtr(std::move(broken))};
}

std::string Line(const ItemKey& key, const std::string& name, std::vector<ItemKey> parents) {
  std::string line = Text(key) + " " + name + " [shown " + name + "]";
  for (const ItemKey& parent : parents) line += " <- " + Text(parent);
  return line;
}

class ProviderOnStore : public testing::TestWithParam<const char16_t*> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<ItemDatabase>(GetParam());
    db_->StoreAll(Tree());
    provider_ = std::make_unique<TranslatingItemProvider>(ProviderSettings(), db_->office(), F());
  }

  std::vector<std::string> Resolve(const ItemKey& key) {
    CollectingConsumer consumer;
    const Common::Error error =
        RunSync([&](Async::ActionHandler& h) { return provider_->ResolveItem(key, nullptr, consumer, h); });
    EXPECT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
    return consumer.Lines();
  }

  std::unique_ptr<ItemDatabase> db_;
  std::unique_ptr<TranslatingItemProvider> provider_;
};

TEST_P(ProviderOnStore, ResolveItem) {
  EXPECT_EQ(Resolve(kA), std::vector<std::string>{Line(kA, "a", {kRoot})});
  EXPECT_EQ(Resolve(kC), std::vector<std::string>{Line(kC, "c", {kOther, kRoot})});
  EXPECT_EQ(Resolve(kTagged), std::vector<std::string>{Line(kTagged, "d", {kRoot})});
  EXPECT_TRUE(Resolve(Qarn::Qlm::WithoutProjection(kTagged)).empty());
  EXPECT_TRUE(Resolve(ItemKey(u"a", "file")).empty());
  EXPECT_TRUE(Resolve(ItemKey(u"nobody", "folder")).empty());
}

TEST_P(ProviderOnStore, ReportChildrenSkipsWhatIsNoItem) {
  velrun_test::TraceCapture trace;
  CollectingConsumer consumer;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider_->ReportChildren(kRoot, nullptr, consumer, h); }));
  EXPECT_EQ(consumer.SortedLines(),
            Sorted({Line(kA, "a", {kRoot}), Line(kB, "b", {kRoot}), Line(kC, "c", {kOther, kRoot}),
                    Line(kTagged, "d", {kRoot})}));
  int skipped = 0;
  for (const auto& [level, error] : trace.Errors()) {
    if (error.GetCode() != Qarn::Qlm::ErrorCode::kCannotInitialize) continue;
    ++skipped;
    EXPECT_EQ(level, 3);
    EXPECT_EQ(error.GetCause().GetCode(), 0xFA000Du);
  }
  EXPECT_EQ(skipped, 1);

  CollectingConsumer other;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider_->ReportChildren(kOther, nullptr, other, h); }));
  EXPECT_EQ(other.Lines(), std::vector<std::string>{Line(kC, "c", {kOther, kRoot})});

  CollectingConsumer tagged;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider_->ReportChildren(kTagged, nullptr, tagged, h); }));
  EXPECT_TRUE(tagged.Lines().empty());
}

TEST_P(ProviderOnStore, ConsumerThatStopsGetsNoMore) {
  CollectingConsumer consumer(1);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider_->ReportChildren(kRoot, nullptr, consumer, h); }));
  EXPECT_EQ(consumer.Lines().size(), 1u);
}

TEST_P(ProviderOnStore, FindChild) {
  CollectingConsumer found, missing, wrong_parent;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider_->FindChild(kRoot, u"b", nullptr, found, h); }));
  EXPECT_EQ(found.Lines(), std::vector<std::string>{Line(kB, "b", {kRoot})});
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider_->FindChild(kRoot, u"nobody", nullptr, missing, h); }));
  EXPECT_TRUE(missing.Lines().empty());
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider_->FindChild(kA, u"b", nullptr, wrong_parent, h); }));
  EXPECT_TRUE(wrong_parent.Lines().empty());
}

class TypeLog final : public Qarn::Qlm::ItemTypeProcessor {
 public:
  void OnItemType(std::shared_ptr<const Qarn::Qlm::ItemType> type) override {
    std::string line = type->GetTypeId() + ":";
    for (const std::string& parent : type->GetParentTypes()) line += " " + parent;
    if (type->GetExtensions()) line += " +extensions";
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back(line);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_P(ProviderOnStore, ReportProvidedTypes) {
  TypeLog types;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider_->ReportProvidedTypes(types, h); }));
  EXPECT_EQ(Sorted(types.lines), (std::vector<std::string>{"file: folder +extensions", "folder:"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, ProviderOnStore, QarnTest::kItemStores, QarnTest::ItemStoreName);

// What the provider sends, seen through a scripted post office.
class ProviderRequests : public testing::Test {
 protected:
  ProviderRequests() { session_.data1 = 0x5E5; machine_.data1 = 0x3AC; }

  const Dml::ViewSpec& Sent() { return office_.views.back(); }

  DmlTest::FakePostOffice office_;
  Common::Guid session_;
  Common::Guid machine_;
};

TEST_F(ProviderRequests, BrowsingSessionGoesIntoCopiedOptions) {
  ProviderSettings settings;
  settings.browsing_session = session_;
  TranslatingItemProvider provider(settings, office_, F());
  CollectingConsumer consumer;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider.ResolveItem(kA, nullptr, consumer, h); }));
  ASSERT_NE(Sent().options, nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*Sent().options, *Comp({{"LimitOptions", DW(0xFFFFFFFF)},
                                                              {"BrowsingSession", GuidU(session_)}})));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Sent().pattern, *Qarn::Qlm::Query::Patterns::ItemByKeyPattern(kA, F())));

  const Dml::UnitPtr options(Comp({{"LimitOptions", DW(5)}, {"BrowsingSession", Str(u"old")}}));
  const Dml::UnitPtr before(Por::Util::CopyUnit(*options, F()));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider.ReportChildren(kA, options, consumer, h); }));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Sent().options, *Comp({{"LimitOptions", DW(5)}, {"BrowsingSession", GuidU(session_)}})));
  EXPECT_TRUE(Por::Util::UnitsEqual(*options, *before));

  TypeLog types;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider.ReportProvidedTypes(types, h); }));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Sent().options, *Comp({{"LimitOptions", DW(0xFFFFFFFF)},
                                                              {"BrowsingSession", GuidU(session_)}})));

  // Options that are no composite fail the call itself.
  const int reports = office_.reports;
  const Common::Error error = DmlTest::ErrorOf([&] {
    Async::WaitingHandler handler(false);
    provider.FindChild(kA, u"x", Dml::UnitPtr(Str(u"options")), consumer, handler);
  });
  EXPECT_EQ(error.GetCode(), 0xFA000Au);
  EXPECT_EQ(office_.reports, reports);
}

TEST_F(ProviderRequests, WithoutSettingsTheCallersUnitsPass) {
  TranslatingItemProvider provider(ProviderSettings(), office_, F());
  CollectingConsumer consumer;
  const Dml::UnitPtr options(Str(u"anything"));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider.FindChild(kA, u"x", options, consumer, h); }));
  EXPECT_EQ(Sent().options, options);
  EXPECT_TRUE(Por::Util::UnitsEqual(*Sent().pattern, *Qarn::Qlm::Query::Patterns::ItemByParentAndNamePattern(kA, u"x", F())));
}

// No request relies on a service's default limit (a remote one cuts at 2000): each states the
// caller's "LimitOptions", or 0xFFFFFFFF in a copy of the caller's options.
TEST_F(ProviderRequests, EveryRequestStatesItsLimit) {
  TranslatingItemProvider provider(ProviderSettings(), office_, F());
  CollectingConsumer consumer;
  const UnitPtr unlimited = Comp({{"LimitOptions", DW(0xFFFFFFFF)}});
  TypeLog types;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider.ReportProvidedTypes(types, h); }));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Sent().options, *unlimited));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider.ResolveItem(kA, nullptr, consumer, h); }));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Sent().options, *unlimited));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider.FindChild(kA, u"x", nullptr, consumer, h); }));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Sent().options, *unlimited));
  const Dml::UnitPtr mine(Comp({{"Extra", DW(1)}}));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider.ReportChildren(kA, mine, consumer, h); }));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Sent().options, *Comp({{"Extra", DW(1)}, {"LimitOptions", DW(0xFFFFFFFF)}})));
  EXPECT_TRUE(Por::Util::UnitsEqual(*mine, *Comp({{"Extra", DW(1)}})));
  const Dml::UnitPtr limited(Comp({{"LimitOptions", DW(3000)}}));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider.ReportChildren(kA, limited, consumer, h); }));
  EXPECT_EQ(Sent().options, limited);
  std::unique_ptr<Qarn::Qlm::ItemUpdateSubscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return provider.SubscribeOnChildren(kA, nullptr, consumer, subscription, h);
  }));
  EXPECT_TRUE(Por::Util::UnitsEqual(*office_.views.back().options, *unlimited));
}

TEST_F(ProviderRequests, SourceMachineGoesIntoACopiedPattern) {
  ProviderSettings settings;
  settings.source_machine = machine_;
  TranslatingItemProvider provider(settings, office_, F());
  CollectingConsumer consumer;
  const Dml::UnitPtr options(Comp({{"LimitOptions", DW(5)}}));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return provider.ReportChildren(kA, options, consumer, h); }));
  UnitPtr expected = Qarn::Qlm::Query::Patterns::ItemsByParentPattern(kA, F());
  Set(*expected, "__source_machine", GuidU(machine_));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Sent().pattern, *expected)) << Common::ToUtf8(Por::Util::UnitToText(*Sent().pattern));
  EXPECT_EQ(Sent().options, options);
}

TEST_F(ProviderRequests, DmlFailuresReachTheCallerUnchanged) {
  office_.result = Common::Error::CreateWithText(1, 0xFC0023, u"refused");
  TranslatingItemProvider provider(ProviderSettings(), office_, F());
  CollectingConsumer consumer;
  const Common::Error error =
      RunSync([&](Async::ActionHandler& h) { return provider.ResolveItem(kA, nullptr, consumer, h); });
  EXPECT_EQ(error.GetCode(), 0xFC0023u);
  EXPECT_EQ(error.GetCause().GetCode(), 0u);
}

// A report that completes later, on another thread, after the caller dropped the job.
TEST_F(ProviderRequests, JobOutlivesItsHandle) {
  Async::ActionHandler* parked = nullptr;
  Dml::ReportReader* reader = nullptr;
  office_.on_report = [&](const Dml::ViewSpec&, Dml::ReportReader& r, Async::ActionHandler& h) {
    parked = &h;
    reader = &r;
    return std::make_shared<DmlTest::CallbackJob>([] {});
  };
  auto provider = std::make_unique<TranslatingItemProvider>(ProviderSettings(), office_, F());
  CollectingConsumer consumer;
  Async::WaitingHandler handler(false);
  provider->ResolveItem(kA, nullptr, consumer, handler).reset();
  provider.reset();
  ASSERT_NE(parked, nullptr);
  std::thread later([&] {
    reader->OnReport(*ItemObject(kA, u"a", {kRoot}));
    parked->OnCompletion(Common::Error());
  });
  EXPECT_FALSE(handler.Wait(0));
  later.join();
  EXPECT_EQ(consumer.Lines(), std::vector<std::string>{Line(kA, "a", {kRoot})});
}

}  // namespace
