// The parts of the first schema's store: the tuple store and its filtering writers, the image table,
// and the job that runs a store operation in its phases.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "dml/db/data_operation.h"
#include "dml/db/db_configuration.h"
#include "dml/db/object_image_table.h"
#include "dml/db/open_store_database.h"
#include "dml/db/store_file_fixtures.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/db/protocols_repository.h"
#include "dml/db/v1_store_operations.h"
#include "dml/db/v1_tuple_store.h"
#include "por/util/diff.h"
#include "por/util/unit_compare.h"
#include "dml/sql/predicate_paths.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"

namespace DmlTest {
namespace {

Common::Guid Id(uint32_t n) {
  Common::Guid id;
  id.data1 = n;
  return id;
}

Dml::Tuples::Tuple Row(uint32_t n, const char16_t* predicate, const char16_t* value) {
  Dml::Tuples::Tuple row;
  row.Subject = Dml::MakeSubjectText(Id(n), "0");
  row.Type = Dml::Tuples::kPropertyRecord;
  row.Predicate = predicate;
  row.Value = value;
  row.ValueType = 13;
  return row;
}

// A first-schema file with the tables of the empty store name, and one connection on it.
class V1PartsTest : public testing::Test {
 protected:
  V1PartsTest() {
    auto configuration = std::make_shared<Dml::SqliteV1Configuration>();
    database_ = Dml::OpenStoreDatabase(Common::FromUtf8(dir_.at("parts.db3")), configuration);
    connection_ = database_->Open();
    configuration->CreateSchema(*connection_, Dml::TableNames(""));
  }

  std::vector<std::string> Rows() {
    return RawFile(dir_.at("parts.db3"))
        .Rows("SELECT substr(Subject, 1, 8), Predicate, Value FROM BusinessObjects ORDER BY rowid");
  }

  TempDir dir_;
  std::unique_ptr<Data::Database> database_;
  std::unique_ptr<Data::Connection> connection_;
  const Dml::TableNamesV1 names_{""};
};

Common::Error Flush(Dml::TupleRecorderV1& recorder) {
  return RunSync([&](Async::ActionHandler& h) { return recorder.Flush(h); });
}

TEST_F(V1PartsTest, RecorderUpdaterAndSubjectDelete) {
  std::unique_ptr<Dml::TupleStoreV1> store = Dml::MakeDbTupleStoreV1(*connection_, names_);
  std::unique_ptr<Dml::TupleRecorderV1> recorder = store->CreateRecorder();
  EXPECT_FALSE(Flush(*recorder));  // nothing written yet
  recorder->Consume(Row(1, u".a", u"x"));
  recorder->Consume(Row(1, u".b", u"y"));
  recorder->Consume(Row(2, u".a", u"z"));
  ASSERT_FALSE(Flush(*recorder));
  std::unique_ptr<Dml::TupleUpdaterV1> updater = store->CreateUpdater();
  updater->Update(Row(1, u".a", u"x2"));
  updater->Delete(Row(1, u".b", u"y"));
  updater->Insert(Row(1, u".c", u"w"));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return updater->Flush(h); }));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"00000001|.a|x2", "00000002|.a|z", "00000001|.c|w"}));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return store->DeleteSubject(Id(1), h); }));
  EXPECT_EQ(Rows(), std::vector<std::string>{"00000002|.a|z"});
}

// After a failing statement a writer writes nothing more, and Flush reports that failure.
TEST_F(V1PartsTest, AWriterStopsAtItsFirstFailure) {
  RawFile(dir_.at("parts.db3"))
      .Exec("CREATE TRIGGER refuse BEFORE INSERT ON BusinessObjects WHEN NEW.Predicate = '.bad' BEGIN "
            "SELECT RAISE(ABORT, 'refused'); END");
  std::unique_ptr<Dml::TupleStoreV1> store = Dml::MakeDbTupleStoreV1(*connection_, names_);
  std::unique_ptr<Dml::TupleRecorderV1> recorder = store->CreateRecorder();
  recorder->Consume(Row(1, u".a", u"x"));
  recorder->Consume(Row(1, u".bad", u"x"));
  recorder->Consume(Row(1, u".c", u"x"));
  const Common::Error error = Flush(*recorder);
  EXPECT_TRUE(error);
  EXPECT_NE(ErrorText(error).find("refused"), std::string::npos) << ErrorText(error);
  EXPECT_EQ(Rows(), std::vector<std::string>{"00000001|.a|x"});
}

// Filtering writers pass everything until switched on, then only indexed predicates.
TEST_F(V1PartsTest, FilteringWritersDropUnindexedPredicatesWhenOn) {
  const struct {
    std::shared_ptr<Dml::StringSet> indexed;
    bool on;
    std::vector<std::string> rows;
  } cases[] = {
      {std::make_shared<Dml::StringSet>(Dml::StringSet{u".a"}), false, {"00000001|.a|x", "00000001|.b|x"}},
      {std::make_shared<Dml::StringSet>(Dml::StringSet{u".a"}), true, {"00000001|.a|x"}},
      {std::make_shared<Dml::StringSet>(), true, {}},
  };
  for (const auto& c : cases) {
    RawFile(dir_.at("parts.db3")).Exec("DELETE FROM BusinessObjects");
    Dml::UnknownPredicatesFilteringTupleStoreV1 store(Dml::MakeDbTupleStoreV1(*connection_, names_), c.indexed);
    std::unique_ptr<Dml::TupleRecorderV1> recorder = store.CreateRecorder();
    recorder->SetFilterUnknownPredicates(c.on);
    recorder->Consume(Row(1, u".a", u"x"));
    recorder->Consume(Row(1, u".b", u"x"));
    ASSERT_FALSE(Flush(*recorder));
    std::unique_ptr<Dml::TupleUpdaterV1> updater = store.CreateUpdater();
    updater->SetFilterUnknownPredicates(c.on);
    updater->Update(Row(1, u".a", u"y"));
    updater->Update(Row(1, u".b", u"y"));
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return updater->Flush(h); }));
    std::vector<std::string> expected = c.rows;
    for (std::string& row : expected) row.back() = 'y';
    EXPECT_EQ(Rows(), expected);
  }
}

// Subjects come in the query's order; a subject text that is no GUID reads as the zero GUID.
TEST_F(V1PartsTest, SelectSubjectsAndCount) {
  RawFile(dir_.at("parts.db3"))
      .Exec("INSERT INTO BusinessObjects(Subject, Predicate) VALUES ('00000002-0000-0000-0000-000000000000-0', "
            "'.a'), ('garbage', '.a'), ('00000001-0000-0000-0000-000000000000-0', '.a')");
  std::unique_ptr<Dml::TupleStoreV1> store = Dml::MakeDbTupleStoreV1(*connection_, names_);
  Dml::TupleQuerySql query;
  query.bindings = std::make_shared<Dml::SqliteValueBindings>();
  query.text = u"SELECT Subject FROM BusinessObjects WHERE Predicate = " + query.bindings->BindString(u".a") +
               u" ORDER BY rowid";
  std::vector<Common::Guid> subjects;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return store->SelectSubjects(query, subjects, h); }));
  EXPECT_EQ(subjects, (std::vector<Common::Guid>{Id(2), Common::Guid(), Id(1)}));
  query.text = u"SELECT COUNT(0) FROM BusinessObjects WHERE Predicate = @s0";
  uint32_t count = 7;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return store->SelectCount(query, count, h); }));
  EXPECT_EQ(count, 3u);
}

class OrderReader final : public Dml::ImageDataReader {
 public:
  void OnImage(const Common::Guid& id, const Dml::Image& image) override {
    order.push_back(id.data1);
    EXPECT_EQ(image, Dml::Image(3, static_cast<uint8_t>(id.data1)));
  }
  std::vector<uint32_t> order;
};

TEST_F(V1PartsTest, ImageTable) {
  std::unique_ptr<Dml::ObjectImageTable> images = Dml::MakeDbImageTable(*connection_, names_);
  for (uint32_t n = 1; n <= 3; ++n) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return images->Insert(Id(n), Dml::Image(3, n), h); }));
  }
  // Many at once, in the order asked for; a missing or repeated id fails the whole read.
  const struct {
    std::vector<uint32_t> ids;
    bool found;
  } cases[] = {{{3, 1, 2}, true}, {{2}, true}, {{1, 9, 2}, false}, {{1, 1}, false}, {{1, 2, 3, 1}, false}};
  for (const auto& c : cases) {
    std::vector<Common::Guid> ids;
    for (uint32_t n : c.ids) ids.push_back(Id(n));
    OrderReader reader;
    const Common::Error error = RunSync([&](Async::ActionHandler& h) { return images->ReadMany(ids, reader, h); });
    if (c.found) {
      EXPECT_FALSE(error);
      EXPECT_EQ(reader.order, c.ids);
    } else {
      EXPECT_EQ(Common::ToUtf8(error.GetText()), "DML: An object with ID 'multiple' cannot be found.");
      EXPECT_EQ(error.GetCode(), 0xFC001Bu);
      EXPECT_TRUE(reader.order.empty());
    }
  }
  // One at a time; a missing id leaves the image empty, and updates or deletes nothing.
  Dml::Image image;
  bool exists = true;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return images->Read(Id(9), image, h); }));
  EXPECT_TRUE(image.empty());
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return images->Exists(Id(9), exists, h); }));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return images->Update(Id(9), Dml::Image(1, 9), h); }));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return images->Delete(Id(9), h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return images->Update(Id(2), Dml::Image(5, 7), h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return images->Read(Id(2), image, h); }));
  EXPECT_EQ(image, Dml::Image(5, 7));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return images->Delete(Id(2), h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return images->Exists(Id(2), exists, h); }));
  EXPECT_FALSE(exists);
  EXPECT_EQ(RawFile(dir_.at("parts.db3")).Rows("SELECT ObjectID FROM BusinessObjectImage ORDER BY rowid"),
            (std::vector<std::string>{"00000001-0000-0000-0000-000000000000", "00000003-0000-0000-0000-000000000000"}));
}

// A made-up operation that logs its phases and fails where told.
class LoggingOperation final : public Dml::DataOperation {
 public:
  LoggingOperation(std::vector<std::string>& log, std::string fail) : log_(log), fail_(std::move(fail)) {}

  std::shared_ptr<Async::Job> ProcessTuples(Dml::TupleStoreV1&, Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(Step("tuples"), handler);
  }
  Common::Error AfterTuples() override { return Step("after"); }
  std::shared_ptr<Async::Job> ProcessImages(Dml::ObjectImageTable&, Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(Step("images"), handler);
  }
  Common::Error Complete(Por::Construction::UnitFactory&) override { return Step("complete"); }
  Async::EntityDescription Describe() const override { return Async::EntityDescription(0x1234, u"made up"); }

 private:
  Common::Error Step(const std::string& name) {
    log_.push_back(name);
    if (name + "0" == fail_) return Common::Error::Create(0x5, 0);  // an error of code 0
    return name == fail_ ? Common::Error::Create(0x5, 0xFC0001) : Common::Error();
  }
  std::vector<std::string>& log_;
  std::string fail_;
};

// A read of many goes a chunk at a time, and still hands nothing on when an id of a later chunk has
// no row or comes twice.
TEST_F(V1PartsTest, ImageTableReadsManyInChunks) {
  std::unique_ptr<Dml::ObjectImageTable> images = Dml::MakeDbImageTable(*connection_, names_);
  std::vector<uint32_t> all;
  for (uint32_t n = 1200; n >= 1; --n) all.push_back(n);
  for (uint32_t n : all) {
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return images->Insert(Id(n), Dml::Image(3, n), h); }));
  }
  std::vector<uint32_t> missing_last = all;
  missing_last.push_back(5000);
  std::vector<uint32_t> repeated = all;
  repeated.push_back(1200);
  const struct {
    std::vector<uint32_t> ids;
    bool found;
  } cases[] = {{all, true}, {missing_last, false}, {repeated, false}};
  for (const auto& c : cases) {
    std::vector<Common::Guid> ids;
    for (uint32_t n : c.ids) ids.push_back(Id(n));
    OrderReader reader;
    const Common::Error error = RunSync([&](Async::ActionHandler& h) { return images->ReadMany(ids, reader, h); });
    if (c.found) {
      EXPECT_FALSE(error);
      EXPECT_EQ(reader.order, c.ids);
    } else {
      EXPECT_EQ(error.GetCode(), 0xFC001Bu);
      EXPECT_TRUE(reader.order.empty());
    }
  }
}

TEST_F(V1PartsTest, ADataOperationJobRunsThePhasesInTurnUntilTheFirstFailure) {
  std::unique_ptr<Dml::TupleStoreV1> tuples = Dml::MakeDbTupleStoreV1(*connection_, names_);
  std::unique_ptr<Dml::ObjectImageTable> images = Dml::MakeDbImageTable(*connection_, names_);
  const struct {
    std::string fail;
    std::vector<std::string> log;
    bool failed;
  } cases[] = {
      {"", {"tuples", "after", "images", "complete"}, false},
      {"tuples", {"tuples"}, true},
      {"after", {"tuples", "after"}, true},
      {"after0", {"tuples", "after", "images", "complete"}, false},  // an error of code 0 counts as success
      {"images", {"tuples", "after", "images"}, true},
      {"complete", {"tuples", "after", "images", "complete"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    std::vector<std::string> log;
    auto job = std::make_shared<Dml::DataOperationJob>(std::make_unique<LoggingOperation>(log, c.fail), *tuples,
                                                       *images, Por::Testing::F());
    EXPECT_EQ(job->Describe().text, u"made up");
    EXPECT_EQ(job->Describe().message_id, 0x1234u);
    const Common::Error error = RunSync([&](Async::ActionHandler& h) {
      job->Start(h);
      return job;
    });
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(error.GetCode(), c.failed ? 0xFC0001u : 0u);
  }
}

// No store takes a name that a flat predicate cannot hold (an empty one): a file written before
// holds such objects all the same, and they stay readable, updatable (the diff brings no such
// name, or removes one) and deletable.
TEST_F(V1PartsTest, AnObjectHoldingAnEmptyNameStaysReadableUpdatableAndDeletable) {
  using namespace Por::Testing;
  std::unique_ptr<Dml::TupleStoreV1> tuples = Dml::MakeDbTupleStoreV1(*connection_, names_);
  std::unique_ptr<Dml::ObjectImageTable> images = Dml::MakeDbImageTable(*connection_, names_);
  UnitPtr old = KeyedObject(1, {{"", Str(u"old")}, {"m", Comp({{"", DW(1)}, {"k", DW(2)}})}});
  auto insert = std::make_shared<Dml::DataOperationJob>(Dml::MakeInsertObjectOperation(*old, nullptr, *images), *tuples,
                                                        *images, F());
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    insert->Start(h);
    return insert;
  }));
  tuples.reset();
  images.reset();
  connection_.reset();
  database_.reset();

  std::unique_ptr<Dml::ObjectStoreType> type =
      Dml::Detail::StaticProtocolsRepository().CreateStoreType(Common::FromUtf8("sqlite://" + dir_.at("parts.db3")));
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  std::unique_ptr<Dml::ObjectStore> store = type->CreateStore(F(), *patterns, "");
  auto transaction = BeginSync(*store);
  std::vector<Dml::ObjectPtr> read = ReadSync(*transaction, Request(Comp({{"n", DW(1)}})));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(Por::Util::UnitsEqual(*read[0], *old));
  // An update of another value, one of a value below such a name, one that removes such a name.
  UnitPtr other = KeyedObject(1, {{"", Str(u"old")}, {"m", Comp({{"", DW(1)}, {"k", DW(3)}})}});
  UnitPtr removed = KeyedObject(1, {{"m", Comp({{"k", DW(3)}})}});
  ASSERT_FALSE(UpdateSync(*transaction, *KeyOf(1), *Por::Util::CreatePackedDiff(*old, *other, F())));
  // A diff that sets such a name is refused as a create bringing one is.
  UnitPtr renewed = KeyedObject(1, {{"", Str(u"new")}, {"m", Comp({{"", DW(1)}, {"k", DW(3)}})}});
  EXPECT_TRUE(UpdateSync(*transaction, *KeyOf(1), *Por::Util::CreatePackedDiff(*other, *renewed, F())).HasCode(0xFA0001u));
  ASSERT_FALSE(UpdateSync(*transaction, *KeyOf(1), *Por::Util::CreatePackedDiff(*other, *removed, F())));
  read = ReadSync(*transaction, Request(Comp({{"n", DW(1)}})));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(Por::Util::UnitsEqual(*read[0], *removed));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->DeleteObject(*KeyOf(1), nullptr, h); }));
  EXPECT_TRUE(ReadSync(*transaction, Request(Comp({{"n", DW(1)}}))).empty());
  ASSERT_FALSE(CommitSync(*transaction));
}

}  // namespace
}  // namespace DmlTest
