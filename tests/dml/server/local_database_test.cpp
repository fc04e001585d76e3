#include "dml/server/local_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "async/service.h"
#include "async/stack.h"
#include "dml/object_key.h"
#include "dml/server/core_dispatcher.h"
#include "dml/server/core_fixtures.h"
#include "dml/server/core_impl.h"
#include "dml/server/core_storage.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/client/options/report_options.h"
#include "dml/support/fake_post_office.h"
#include "dml/support/test_store.h"
#include "dml/server/managed_core.h"
#include "fs/temp_dir.h"
#include "support/child_test.h"
#include "windows/reg_key.h"
#include "por/unit_value.h"
#include "por/util/apply_diff.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "por/util/unit_to_text.h"

namespace {

using namespace CoreTest;
using DmlTest::ErrorOf;
using DmlTest::RunSync;

// {"ID": key n, "Color": color}, an "Example::Item".
Dml::UnitPtr Item(uint32_t n, const Common::WString& color, std::initializer_list<Prop> more = {}) {
  UnitPtr item = DmlTest::KeyedObject(n, more);
  Set(*item, "Color", Str(color));
  Trait(*item, "Is", Str(u"Example::Item"));
  return Dml::UnitPtr(std::move(item));
}

Dml::ViewSpec Pattern(UnitPtr pattern) { return Dml::ViewSpec(Dml::UnitPtr(std::move(pattern)), nullptr); }

// Logs "report <n>", "created <n>", "updated <key n> <diff>", "deleted <key n>".
class LoggingReader : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& object) override { log.push_back("report " + Number(object)); }
  void OnCreated(const Por::View::Unit& object) override { log.push_back("created " + Number(object)); }
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override {
    log.push_back("updated " + KeyNumber(key) + " " + Common::ToUtf8(Por::Util::UnitToText(diff)));
  }
  void OnDeleted(const Por::View::Unit& key) override { log.push_back("deleted " + KeyNumber(key)); }
  std::vector<std::string> log;

 private:
  static std::string Number(const Por::View::Unit& object) { return KeyNumber(Dml::GetObjectKey(object)); }
  static std::string KeyNumber(const Por::View::Unit& key) {
    return std::to_string(Por::Util::GetUnitValue<Common::Guid>(key).data1);
  }
};

Dml::UnitPtr KeyOf(const Dml::UnitPtr& object) {
  return Dml::UnitPtr(Por::Util::CopyUnit(Dml::GetObjectKey(*object), F()));
}

TEST(LocalDatabase, InMemoryRoad) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  const Dml::UnitPtr items[] = {Item(1, u"red"), Item(2, u"blue"), Item(3, u"red")};
  for (const Dml::UnitPtr& item : items) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(item, h); }));
  }
  const Dml::ViewSpec red = Pattern(Comp({{"Color", Str(u"red")}}));
  LoggingReader report;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.post_office->Report(red, report, h); }));
  std::sort(report.log.begin(), report.log.end());
  EXPECT_EQ(report.log, (std::vector<std::string>{"report 1", "report 3"}));

  LoggingReader initial, changes;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.post_office->Subscribe(red, initial, subscription, h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Item(4, u"red"), h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Item(5, u"blue"), h); }));
  const Dml::UnitPtr diff(Por::Util::CreatePackedDiff(*items[0], *Item(1, u"red", {{"Size", DW(7)}}), F()));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Update(KeyOf(items[0]), diff, h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Unregister(KeyOf(items[2]), h); }));
  while (changes.log.size() < 3) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(changes, h); }));
  }
  ASSERT_EQ(changes.log.size(), 3u);
  EXPECT_EQ(changes.log[0], "created 4");
  EXPECT_EQ(changes.log[1].rfind("updated 1 ", 0), 0u) << changes.log[1];
  EXPECT_NE(changes.log[1].find("Size"), std::string::npos) << changes.log[1];
  EXPECT_EQ(changes.log[2], "deleted 3");

  // The counter singleton is stored.
  const Common::Guid counter_id = Common::TextToGuid(std::string("78D465D6-B77B-47DD-A7EE-E773D99FAF18"));
  LoggingReader counters;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return db.post_office->Report(Pattern(With(Comp({}), "Is", Str(u"CounterObject"))), counters, h);
  }));
  EXPECT_EQ(counters.log, std::vector<std::string>{"report " + std::to_string(counter_id.data1)});
  subscription.reset();
}

// Keeps what a delivery hands over with its own reference; counts what is only lent.
class SharingReader : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit&) override { ++lent; }
  void OnCreated(const Por::View::Unit&) override { ++lent; }
  void OnUpdated(const Por::View::Unit&, const Por::View::Unit&) override { ++lent; }
  void OnDeleted(const Por::View::Unit&) override { ++lent; }
  void OnReportTaken(std::shared_ptr<const Por::View::Unit> object) override { kept.push_back(std::move(object)); }
  void OnCreatedShared(const Dml::UnitPtr& object) override { kept.push_back(object); }
  void OnUpdatedShared(const Dml::UnitPtr& key, const Dml::UnitPtr& diff) override {
    kept.push_back(key);
    kept.push_back(diff);
  }
  void OnDeletedShared(const Dml::UnitPtr& key) override { kept.push_back(key); }
  std::vector<Dml::UnitPtr> kept;
  int lent = 0;
};

// A report and a subscription hand the readers the stored versions themselves (and the key inside
// them), never copies: every reader of an unchanged object holds the same version, and a version a
// reader holds stays as it was when the object changes.
TEST(LocalDatabase, ReadersShareTheStoredVersions) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  const Dml::UnitPtr item = Item(1, u"red");
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(item, h); }));
  const Dml::ViewSpec red = Pattern(Comp({{"Color", Str(u"red")}}));
  auto report = [&] {
    SharingReader reader;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.post_office->Report(red, reader, h); }));
    EXPECT_EQ(reader.lent, 0);
    return reader.kept;
  };
  const std::vector<Dml::UnitPtr> first = report();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(report(), first);
  EXPECT_GT(first[0].use_count(), 1);  // the store holds it too

  SharingReader initial, changes;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(
      RunSync([&](Async::ActionHandler& h) { return db.post_office->Subscribe(red, initial, subscription, h); }));
  EXPECT_EQ(initial.kept, first);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Item(4, u"red"), h); }));
  const Dml::UnitPtr diff(Por::Util::CreatePackedDiff(*item, *Item(1, u"red", {{"Size", DW(7)}}), F()));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Update(KeyOf(item), diff, h); }));
  const std::vector<Dml::UnitPtr> updated = report();
  ASSERT_EQ(updated.size(), 2u);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Unregister(KeyOf(item), h); }));
  while (changes.kept.size() < 4 && changes.lent == 0) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(changes, h); }));
  }
  ASSERT_EQ(changes.lent, 0);
  ASSERT_EQ(changes.kept.size(), 4u);  // created 4; updated 1 (key, diff); deleted 1 (key)
  EXPECT_TRUE(std::find(updated.begin(), updated.end(), changes.kept[0]) != updated.end());
  EXPECT_EQ(changes.kept[1].get(), &Dml::GetObjectKey(*first[0]));
  EXPECT_NE(Por::Util::FindProperty(*changes.kept[2], "Size"), nullptr);
  const Dml::UnitPtr& version_two = updated[0] == changes.kept[0] ? updated[1] : updated[0];
  EXPECT_EQ(changes.kept[3].get(), &Dml::GetObjectKey(*version_two));
  EXPECT_EQ(Por::Util::FindProperty(*first[0], "Size"), nullptr);
  EXPECT_NE(Por::Util::FindProperty(*version_two, "Size"), nullptr);
  subscription.reset();
}

// Logs the "CounterValue" of each counter object it is handed, applying diffs to the last one.
class CounterLog : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& object) override { Keep(Por::Util::CopyUnit(object, F())); }
  void OnCreated(const Por::View::Unit&) override { values.push_back(-1); }
  void OnUpdated(const Por::View::Unit&, const Por::View::Unit& diff) override {
    Keep(Por::Util::ApplyDiff(*current_, diff, F()));
  }
  void OnDeleted(const Por::View::Unit&) override { values.push_back(-1); }
  std::vector<int64_t> values;

 private:
  void Keep(UnitPtr counter) {
    current_ = std::move(counter);
    values.push_back(Dml::ReportOptions::GetCounterValue(*current_));
  }
  UnitPtr current_;
};

// A "Counter" subscription through the core's chain: the count of the initial report, then an
// update of the counter object whenever a read changed it.
TEST(LocalDatabase, CounterSubscription) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  const Dml::UnitPtr first = Item(1, u"red");
  for (const Dml::UnitPtr& item : {first, Item(2, u"red"), Item(3, u"red")}) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(item, h); }));
  }
  const Dml::ViewSpec red(Dml::UnitPtr(Comp({{"Color", Str(u"red")}})), Dml::UnitPtr(DmlTest::CounterOptions()));
  CounterLog counter;
  std::unique_ptr<Dml::Subscription> subscription;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.post_office->Subscribe(red, counter, subscription, h); }));
  ASSERT_EQ(counter.values, std::vector<int64_t>{3});

  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Unregister(KeyOf(first), h); }));
  for (const Dml::UnitPtr& item : {Item(4, u"blue"), Item(5, u"red"), Item(6, u"red")}) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(item, h); }));
  }
  // Reads may see the changes in pieces (2, 3, 4); each update changes the count.
  while (counter.values.back() != 4) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(counter, h); }));
    ASSERT_LE(counter.values.size(), 4u);
  }
  for (size_t i = 1; i < counter.values.size(); ++i) EXPECT_NE(counter.values[i], counter.values[i - 1]);
  subscription.reset();
}

TEST(LocalDatabase, TheEditorAndThePostOfficeKeepTheCoresOpen) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  std::shared_ptr<Dml::PostOffice> office = db.post_office;
  std::shared_ptr<Dml::ObjectRegistry> editor = db.editor;
  db = Dml::LocalDatabase();
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return editor->Register(Item(1, u"red"), h); }));
  editor.reset();
  LoggingReader report;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return office->Report(Pattern(Comp({{"Color", Str(u"red")}})), report, h);
  }));
  EXPECT_EQ(report.log, std::vector<std::string>{"report 1"});
}

TEST(LocalDatabase, AfterShutdownFacadesObtainedBeforeAnswer0xFC0017) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  Dml::CoreDispatcher& dispatcher = *db.dispatcher->GetCoreDispatcher();
  dispatcher.Shutdown();
  dispatcher.Shutdown();
  LoggingReader reader;
  const Dml::ViewSpec all = Pattern(Comp({}));
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return db.post_office->Report(all, reader, h); }).GetCode(),
            0xFC0017u);
  std::unique_ptr<Dml::Subscription> subscription;
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return db.post_office->Subscribe(all, reader, subscription, h); })
                .GetCode(),
            0xFC0017u);
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Item(1, u"red"), h); }).GetCode(),
            0xFC0017u);
  // Through the dispatcher the cores stay shut down; a core's own post office made afterwards works.
  std::unique_ptr<Dml::PostOffice> later = dispatcher.CreatePostOffice();
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return later->Report(all, reader, h); }).GetCode(), 0xFC0017u);
  std::unique_ptr<Dml::PostOffice> own = dispatcher.FindCore(Dml::MakeMatcherById(0))->core->GetCore().CreatePostOffice();
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return own->Report(all, reader, h); }));
}

TEST(CoreImpl, ChainsInOrder) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
  auto record = db.dispatcher->GetCoreDispatcher()->FindCore(Dml::MakeMatcherById(0));
  auto& core = dynamic_cast<Dml::CoreImpl&>(record->core->GetCore());
  EXPECT_EQ(core.GetPostOfficeChain(), (std::vector<std::string>{"Barrier", "Monitoring", "Central", "Counting",
                                                                 "Reentrant", "ReferenceResolver", "Join", "Server"}));
  const bool checks = Async::Service::Instance()->GetStackService().IsEnabled();
  const std::vector<std::string> editor =
      checks ? std::vector<std::string>{"ContractCheck", "Monitoring", "Editor"} : std::vector<std::string>{"Monitoring", "Editor"};
  EXPECT_EQ(core.GetEditorChain(), editor);
  // Two cores report to the one process-wide monitor.
  Dml::LocalDatabase other = Dml::OpenLocalDatabase(u"in-memory://", F());
  EXPECT_EQ(record->core->GetCore().GetDmlActivityMonitor(),
            other.dispatcher->GetCoreDispatcher()->FindCore(Dml::MakeMatcherById(0))->core->GetCore().GetDmlActivityMonitor());
}

TEST(ManagedCore, TheCounterSingletonIsStoredOnceAndAFailureIsOnlyTraced) {
  DmlTest::TestObjectStore store(F());
  Dml::CoreStorageProvider provider(store, F());
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  auto core = std::make_shared<Dml::CoreImpl>(*patterns, F(), provider);
  auto first = Dml::ManagedCore::Create(core, F());
  auto second = Dml::ManagedCore::Create(core, F());  // finds it there
  LoggingReader counters;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return second->GetPostOffice()->Report(Pattern(With(Comp({}), "Is", Str(u"CounterObject"))), counters, h);
  }));
  EXPECT_EQ(counters.log.size(), 1u);

  CallLog log;
  auto refusing = std::make_shared<FakeCore>("refusing", log);
  refusing->register_result = Common::Error::Create(Common::LineTag(), 0xFC0042);
  // A refused counter only traces (at the debug level, below the trace threshold): the core opens.
  EXPECT_NE(Dml::ManagedCore::Create(refusing, F()), nullptr);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"refusing Register"});
  second.reset();
  first.reset();
  EXPECT_EQ(refusing->shutdowns, 1);  // shut down, not destroyed, when its managed core went
}

TEST(CoreDispatcher, ObserversRegisteredThroughADatabaseLeaveWithIt) {
  class Counting : public Dml::Monitoring::BaseDmlObserver {
   public:
    void OnRegister(Dml::Monitoring::ActivityId, const Por::View::Unit&) override { ++registers; }
    int registers = 0;
  };
  auto observer = std::make_shared<Counting>();
  Dml::LocalDatabase other = Dml::OpenLocalDatabase(u"in-memory://", F());
  {
    Dml::LocalDatabase db = Dml::OpenLocalDatabase(u"in-memory://", F());
    db.dispatcher->GetCoreDispatcher()->GetDmlActivityMonitor()->Register(observer);
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return other.editor->Register(Item(1, u"red"), h); }));
    EXPECT_EQ(observer->registers, 1);  // the monitor is the process's
  }
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return other.editor->Register(Item(2, u"red"), h); }));
  EXPECT_EQ(observer->registers, 1);
  EXPECT_EQ(observer.use_count(), 1);
}

// Two in-memory cores: "A" serves Example::A, "B" Example::B and is the default.
class ConfigFile : public ::testing::Test {
 protected:
  Common::WString Write(const std::string& cores) {
    dir.write("cores.xml", "<cores>" + cores + "</cores>");
    return u"config://" + Common::FromUtf8(dir.at("cores.xml"));
  }
  static std::string Core(const std::string& name, const std::string& classes, const std::string& extra = "") {
    return "<core protocol=\"in-memory\" db_name=\"" + name + "\" " + extra + ">" + classes + "</core>";
  }
  static std::string Class(const std::string& class_id) {
    return "<class_id object_id_path=\"ID\">" + class_id + "</class_id>";
  }
  static Dml::UnitPtr Of(uint32_t n, const Common::WString& class_id) {
    UnitPtr object = Comp({});
    Set(*object, "ID", TypedKey(n, Str(class_id)));
    Trait(*object, "Is", Str(class_id));
    return Dml::UnitPtr(std::move(object));
  }
  // The ids of the objects of class `class_id` that core `core` holds.
  std::vector<std::string> Held(Dml::CoreDispatcher& dispatcher, uint32_t core, const Common::WString& class_id) {
    LoggingReader reader;
    Dml::PostOffice& office = *dispatcher.FindCore(Dml::MakeMatcherById(core))->core->GetPostOffice();
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) {
      return office.Report(Pattern(With(Comp({}), "Is", Str(class_id))), reader, h);
    }));
    return reader.log;
  }
  TempDir dir;
};

TEST_F(ConfigFile, RequestsGoToTheCoreOfTheirClass) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(
      Write(Core("a", Class("Example::A")) + Core("b", Class("Example::B"), "role=\"default\"")), F());
  Dml::CoreDispatcher& dispatcher = *db.dispatcher->GetCoreDispatcher();
  ASSERT_EQ(dispatcher.ListCores().size(), 2u);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Of(1, u"Example::A"), h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Of(2, u"Example::B"), h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Of(3, u"Example::C"), h); }));
  EXPECT_EQ(Held(dispatcher, 0, u"Example::A"), std::vector<std::string>{"report 1"});
  EXPECT_TRUE(Held(dispatcher, 1, u"Example::A").empty());
  EXPECT_EQ(Held(dispatcher, 1, u"Example::B"), std::vector<std::string>{"report 2"});
  EXPECT_EQ(Held(dispatcher, 1, u"Example::C"), std::vector<std::string>{"report 3"});  // the default core
  LoggingReader report;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return db.post_office->Report(Pattern(With(Comp({}), "Is", Str(u"Example::A"))), report, h);
  }));
  EXPECT_EQ(report.log, std::vector<std::string>{"report 1"});

  // A post office registered through the dispatcher's registry serves its zone in the core of that
  // class until it is unregistered.
  std::unique_ptr<Dml::PostOfficeRegistry> offices = dispatcher.CreatePostOfficeRegistry();
  DmlTest::FakePostOffice zone_office;
  zone_office.objects = {Of(7, u"Example::A")};
  const Dml::ViewSpec zone = Pattern(With(Comp({}), "Is", Str(u"Example::A")));
  uint32_t id = 0;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return offices->Register(zone, zone_office, id, h); }));
  EXPECT_EQ(id, 1u);
  LoggingReader routed;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.post_office->Report(zone, routed, h); }));
  EXPECT_EQ(routed.log, std::vector<std::string>{"report 7"});
  EXPECT_EQ(Held(dispatcher, 1, u"Example::B"), std::vector<std::string>{"report 2"});
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return offices->Unregister(id, h); }));
  EXPECT_EQ(Held(dispatcher, 0, u"Example::A"), std::vector<std::string>{"report 1"});
  EXPECT_EQ(zone_office.reports, 1);
  // The dispatcher keeps its link; the core no longer knows the id.
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return offices->Unregister(id, h); }).GetCode(), 0xFC002Bu);
}

TEST_F(ConfigFile, Failures) {
  // Two cores serving one class: the request fails before any job starts.
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(Write(Core("a", Class("Example::A")) + Core("b", Class("Example::A"))), F());
  NeverCalled never;
  const Common::Error twice = ErrorOf([&] { db.editor->Register(Of(1, u"Example::A"), never); });
  EXPECT_EQ(twice.GetCode(), 0xFC0026u);
  EXPECT_EQ(twice.GetText(), u"DML: Logic Error: More than one match found.");

  const Common::Error two_defaults = ErrorOf([&] {
    Dml::OpenLocalDatabase(Write(Core("a", "", "role=\"default\"") + Core("b", "", "role=\"default\"")), F());
  });
  EXPECT_EQ(two_defaults.GetText(), u"Failed to read stores configuration.");
  EXPECT_EQ(two_defaults.GetCause().GetText(), u"Trying to register one more core with role 'default'.");

  const Common::WString no_core = Write("");
  const Common::Error empty = ErrorOf([&] { Dml::OpenLocalDatabase(no_core, F()); });
  EXPECT_EQ(empty.GetText(), u"Failed to read stores configuration.");
  EXPECT_EQ(empty.GetCause().GetText(), u"Failed to read DML configuration '" + no_core + u"'.");
}

TEST_F(ConfigFile, DisabledCoresAreNotBuiltAndADefaultFallsBackToCore0) {
  Dml::LocalDatabase db = Dml::OpenLocalDatabase(
      Write(Core("a", Class("Example::A"), "role=\"disabled\"") + Core("b", Class("Example::B")) +
            Core("c", Class("Example::C"), "role=\"migration-source\"")),
      F());
  Dml::CoreDispatcher& dispatcher = *db.dispatcher->GetCoreDispatcher();
  ASSERT_EQ(dispatcher.ListCores().size(), 2u);
  // The migration source is never matched: its class goes to core 0.
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Of(7, u"Example::C"), h); }));
  EXPECT_EQ(Held(dispatcher, 0, u"Example::C"), std::vector<std::string>{"report 7"});
  dispatcher.UnregisterCore(0);
  dispatcher.UnregisterCore(0);
  NeverCalled never;
  EXPECT_EQ(ErrorOf([&] { db.editor->Register(Of(8, u"Example::Q"), never); }).GetText(),
            u"Default core can't be found.");
}

// In a process of its own, without the process-wide service: no reentrant layer.
constexpr char kSevenLayers[] = "CoreImplChild.WithoutTheExecutionServiceSevenLayers";

TEST(CoreImplChild, WithoutTheExecutionServiceSevenLayers) {
  if (!velrun_test::ChildTestWanted(kSevenLayers)) GTEST_SKIP() << "run by CoreImpl.SevenLayersWithoutTheService";
  Async::Detail::DestroyService();
  ASSERT_EQ(Async::Service::Instance(), nullptr);
  DmlTest::TestObjectStore store(F());
  Dml::CoreStorageProvider provider(store, F());
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  Dml::CoreImpl core(*patterns, F(), provider);
  EXPECT_EQ(core.GetPostOfficeChain(), (std::vector<std::string>{"Barrier", "Monitoring", "Central", "Counting",
                                                                 "ReferenceResolver", "Join", "Server"}));
  EXPECT_EQ(core.GetEditorChain(), (std::vector<std::string>{"Monitoring", "Editor"}));
}

TEST(CoreImpl, SevenLayersWithoutTheService) {
  TempDir dir;
  std::string output;
  EXPECT_EQ(velrun_test::RunTestInChild(kSevenLayers, {}, dir.at("child.out"), &output), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// In a process of its own with core-dispatcher tracing switched on: the trace of opening two cores.
constexpr char kTracing[] = "CoreDispatcherChild.TracesTheRegistrationOfTwoCores";

TEST(CoreDispatcherChild, TracesTheRegistrationOfTwoCores) {
  if (!velrun_test::ChildTestWanted(kTracing)) GTEST_SKIP() << "run by CoreDispatcher.TracesTheRegistrationOfTwoCores";
  std::unique_ptr<Common::RegKey> hive, key;
  ASSERT_FALSE(Common::OpenSystemHive(hive, Windows::HkeyLocalMachine(), false));
  ASSERT_FALSE(hive->CreateSubKey(u"SOFTWARE\\Velmora\\velrun\\Trace", key));
  std::unique_ptr<Common::RegValue> value;
  ASSERT_FALSE(key->CreateValue(u"TraceCoreDispatcher", value));
  ASSERT_FALSE(value->Write(uint32_t{1}, false));
  const std::string data = std::getenv("XDG_DATA_DIRS");
  ASSERT_EQ(::mkdir((data + "/Velmora").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((data + "/Velmora/velrun").c_str(), 0700), 0);
  TempDir dir;
  dir.write("cores.xml",
            "<cores><core protocol=\"in-memory\" db_name=\"a\"><class_id object_id_path=\"ID\">Example::A</class_id>"
            "</core><core protocol=\"in-memory\" db_name=\"b\"/></cores>");
  Dml::OpenLocalDatabase(u"config://" + Common::FromUtf8(dir.at("cores.xml")), F());
  std::string trace;
  for (const auto& entry : std::filesystem::directory_iterator(data + "/Velmora/velrun")) {
    std::ifstream in(entry.path());
    trace.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The lines up to "Init", each entry's first line only.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < trace.size() && (lines.empty() || lines.back() != "CoreDispatcher::Init")) {
    const size_t end = trace.find('\n', at);
    const std::string line = trace.substr(at, end - at);
    if (line.rfind("CoreDispatcher::", 0) == 0) lines.push_back(line);
    at = end == std::string::npos ? trace.size() : end + 1;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"CoreDispatcher::Register new core (ID: 0", "CoreDispatcher::For each action",
                                             "CoreDispatcher::Register new core (ID: 1", "CoreDispatcher::For each action",
                                             "CoreDispatcher::Init"}))
      << trace;
  EXPECT_NE(trace.find("Example::A"), std::string::npos) << trace;
}

TEST(CoreDispatcher, TracesTheRegistrationOfTwoCores) {
  TempDir dir;
  for (const char* sub : {"resources", "registry", "data"}) ASSERT_EQ(::mkdir(dir.at(sub).c_str(), 0700), 0);
  dir.write("resources/resource.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<resource><string name=\"dml_trace\">SOFTWARE\\Velmora\\velrun\\Trace</string></resource>\n");
  std::string output;
  EXPECT_EQ(velrun_test::RunTestInChild(kTracing,
                                        {"VELRUN_RESOURCE_DIR=" + dir.at("resources"),
                                         "VELRUN_REGISTRY_DIR=" + dir.at("registry"), "XDG_DATA_DIRS=" + dir.at("data")},
                                        dir.at("child.out"), &output),
            0)
      << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
