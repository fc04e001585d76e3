// A local Dml database on second-schema store files: the whole road (create, report, subscribe,
// update, delete), then the file closed and opened again by a new database.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/text.h"
#include "dml/object_key.h"
#include "dml/server/local_database.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/patterns.h"
#include "por/unit_value.h"
#include "por/util/properties.h"

namespace {

using namespace Por::Testing;
using DmlTest::RunSync;

// {"ID": key n, "Color": color, "Shape": {"Sides": 4, "Name": "square"}, more...}, an "Example::Item".
Dml::UnitPtr Item(uint32_t n, const Common::WString& color, std::initializer_list<Prop> more = {}) {
  UnitPtr item = DmlTest::KeyedObject(n, more);
  Set(*item, "Color", Str(color));
  Set(*item, "Shape", Comp({{"Sides", DW(4)}, {"Name", Str(u"square")}}));
  Trait(*item, "Is", Str(u"Example::Item"));
  return Dml::UnitPtr(std::move(item));
}

Dml::ViewSpec Pattern(UnitPtr pattern) { return Dml::ViewSpec(Dml::UnitPtr(std::move(pattern)), nullptr); }

uint32_t KeyNumber(const Por::View::Unit& key) { return Por::Util::GetUnitValue<Common::Guid>(key).data1; }

Dml::UnitPtr KeyOf(const Dml::UnitPtr& object) {
  return Dml::UnitPtr(Por::Util::CopyUnit(Dml::GetObjectKey(*object), F()));
}

// Keeps what it reads: reported and created objects by key number, "created n", "updated n",
// "deleted n" in order.
class Reader : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& object) override { Keep(object); }
  void OnCreated(const Por::View::Unit& object) override {
    log.push_back("created " + std::to_string(Keep(object)));
  }
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override {
    log.push_back("updated " + std::to_string(KeyNumber(key)));
    diffs.push_back(UnitPtr(Por::Util::CopyUnit(diff, F())));
  }
  void OnDeleted(const Por::View::Unit& key) override { log.push_back("deleted " + std::to_string(KeyNumber(key))); }

  std::map<uint32_t, UnitPtr> objects;
  std::vector<std::string> log;
  std::vector<UnitPtr> diffs;

 private:
  uint32_t Keep(const Por::View::Unit& object) {
    const uint32_t n = KeyNumber(Dml::GetObjectKey(object));
    objects[n] = UnitPtr(Por::Util::CopyUnit(object, F()));
    return n;
  }
};

using Objects = std::map<uint32_t, UnitPtr>;

Objects Report(Dml::LocalDatabase& db, UnitPtr pattern) {
  Reader reader;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.post_office->Report(Pattern(std::move(pattern)), reader, h); }));
  return std::move(reader.objects);
}

std::vector<uint32_t> Numbers(const Objects& objects) {
  std::vector<uint32_t> numbers;
  for (const auto& [n, object] : objects) numbers.push_back(n);
  return numbers;
}

const Common::Guid kCounterId = Common::TextToGuid(std::string("78D465D6-B77B-47DD-A7EE-E773D99FAF18"));

class LocalDatabaseOnFile : public testing::TestWithParam<const char16_t*> {
 protected:
  Dml::LocalDatabase Open() { return Dml::OpenLocalDatabase(GetParam() + Common::FromUtf8(dir_.at("data/store.db3")), F()); }

  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Schemes, LocalDatabaseOnFile, testing::Values(u"sqlite-v2://", u"large-sqlite-v2://"),
                         [](const testing::TestParamInfo<const char16_t*>& info) {
                           return info.index == 0 ? std::string("SqliteV2") : std::string("LargeSqliteV2");
                         });

TEST_P(LocalDatabaseOnFile, TheRoadAndWhatAReopenedFileHolds) {
  const Dml::UnitPtr items[] = {Item(1, u"red"), Item(2, u"blue", {{"Weight", Dbl(2.5)}}), Item(3, u"red")};
  {
    Dml::LocalDatabase db = Open();
    for (const Dml::UnitPtr& item : items) {
      ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(item, h); }));
    }
    EXPECT_EQ(Numbers(Report(db, Comp({{"Color", Str(u"red")}}))), (std::vector<uint32_t>{1, 3}));
    // An object that exists already is refused and changes nothing.
    EXPECT_TRUE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Item(1, u"blue"), h); }));

    Reader initial, changes;
    std::unique_ptr<Dml::Subscription> subscription;
    const Dml::ViewSpec red = Pattern(Comp({{"Color", Str(u"red")}}));
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.post_office->Subscribe(red, initial, subscription, h); }));
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Item(4, u"red"), h); }));
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Item(5, u"blue"), h); }));
    const Dml::UnitPtr diff(Por::Util::CreatePackedDiff(*items[0], *Item(1, u"red", {{"Size", DW(7)}}), F()));
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Update(KeyOf(items[0]), diff, h); }));
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Unregister(KeyOf(items[2]), h); }));
    while (changes.log.size() < 3) {
      ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(changes, h); }));
    }
    EXPECT_EQ(changes.log, (std::vector<std::string>{"created 4", "updated 1", "deleted 3"}));
    ASSERT_EQ(changes.diffs.size(), 1u);
    EXPECT_NE(Por::Util::FindProperty(*changes.diffs[0], Por::NameRef("Size")), nullptr);
    subscription.reset();
  }

  // A new database on the same file reads back what the first one committed, the counter singleton
  // included, which it does not store a second time.
  Dml::LocalDatabase db = Open();
  const Objects all = Report(db, With(Comp({}), "Is", Str(u"Example::Item")));
  ASSERT_EQ(Numbers(all), (std::vector<uint32_t>{1, 2, 4, 5}));
  const auto shape = [] { return Comp({{"Sides", DW(4)}, {"Name", Str(u"square")}}); };
  EXPECT_TRUE(Por::Util::MatchesPattern(*all.at(1), *Comp({{"Color", Str(u"red")}, {"Size", DW(7)}, {"Shape", shape()}})));
  EXPECT_TRUE(Por::Util::MatchesPattern(*all.at(2), *Comp({{"Color", Str(u"blue")}, {"Weight", Dbl(2.5)}})));
  EXPECT_EQ(Por::Util::FindProperty(*all.at(2), Por::NameRef("Size")), nullptr);
  EXPECT_EQ(Numbers(Report(db, Comp({{"Color", Str(u"red")}}))), (std::vector<uint32_t>{1, 4}));
  EXPECT_EQ(Numbers(Report(db, With(Comp({}), "Is", Str(u"CounterObject")))), std::vector<uint32_t>{kCounterId.data1});

  // The reopened database goes on writing and notifying.
  Reader initial, changes;
  std::unique_ptr<Dml::Subscription> subscription;
  const Dml::ViewSpec blue = Pattern(Comp({{"Color", Str(u"blue")}}));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.post_office->Subscribe(blue, initial, subscription, h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return db.editor->Register(Item(3, u"blue"), h); }));
  while (changes.log.empty()) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return subscription->Read(changes, h); }));
  }
  EXPECT_EQ(changes.log, std::vector<std::string>{"created 3"});
  subscription.reset();
  EXPECT_EQ(Numbers(Report(db, Comp({{"Color", Str(u"blue")}}))), (std::vector<uint32_t>{2, 3, 5}));
}

}  // namespace
