// The version-2 tuple store on a real store file: objects written as tuples and read back, the index
// rows the writers keep, selects and counts with on-demand indexing, and the reads' edge cases.
#include "dml/db/db_tuple_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/db/db_configuration.h"
#include "dml/db/open_store_database.h"
#include "dml/db/store_file_fixtures.h"
#include "dml/db/v2_tuple_readers.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"
#include "por/flat/flat_fixtures.h"
#include "por/flat/traveller.h"
#include "por/flat/tuple_diff.h"
#include "por/flat/unit_tuples.h"
#include "por/flat/value_type.h"
#include "por/random_units.h"
#include "por/unit_fixtures.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"

namespace {

using namespace Por::Testing;
using Por::Flat::Testing::Row;
using Por::Flat::Testing::RowsOf;

Common::Guid G(uint32_t n) {
  Common::Guid g;
  g.data1 = n;
  return g;
}

std::vector<uint8_t> Stream(const Por::View::Unit& unit) {
  std::vector<uint8_t> out;
  Por::Util::WriteBinaryData(unit, out);
  return out;
}

class Collector final : public Por::Flat::Traveller::Consumer {
 public:
  bool Process(std::unique_ptr<Por::Construction::Unit>& unit) override {
    units.push_back(std::move(unit));
    return false;
  }
  std::vector<UnitPtr> units;
};

// Counts what the store reports.
class CountingStats final : public Dml::TupleStoreStats {
 public:
  void RowsRead(uint32_t rows) override { rows_read.push_back(rows); }
  void ReadEnded(uint32_t rows) override { read_ended.push_back(rows); }
  std::vector<uint32_t> rows_read;
  std::vector<uint32_t> read_ended;
};

// A processor that counts its calls.
class CountingProcessor final : public Por::Flat::TupleProcessor {
 public:
  bool Process(const Por::Flat::Tuple&) override {
    ++tuples;
    return false;
  }
  void Finish() override { ++finished; }
  int tuples = 0;
  int finished = 0;
};

// A store file of the second schema with one store (prefix), and a tuple store per transaction over
// a registry kept across them.
class V2File {
 public:
  explicit V2File(const std::string& prefix = std::string()) : names_(prefix) {
    config_ = std::make_shared<Dml::SqliteConfiguration>();
    db_ = Dml::OpenStoreDatabase(Common::FromUtf8(dir_.at("store.db")), config_);
    connection_ = db_->Open();
    config_->CreateSchema(*connection_, names_);
    raw_ = std::make_unique<DmlTest::RawFile>(dir_.at("store.db"));
    NewStore();
  }

  void NewStore() {
    store_ = std::make_unique<Dml::DbTupleStore>(*connection_, names_);
    if (!registry_) {
      registry_ = store_->CreateIndexedPredicateRegistry(dictionary_);
      registry_->Load(*connection_);
    }
    store_->SetIndexedPredicateRegistry(registry_.get());
  }
  // Forgets the registry, as a new object store over the file does.
  void Reload() {
    store_.reset();
    registry_.reset();
    NewStore();
  }

  Common::Error Create(const Por::View::Unit& unit, const Common::Guid& subject) {
    std::shared_ptr<Dml::TupleInserter> recorder = store_->CreateRecorder();
    Por::Flat::ProduceUnitTuples(unit, subject, *recorder, dictionary_);
    std::unique_ptr<Async::Action> complete = recorder->Complete();
    return DmlTest::RunSync([&](Async::ActionHandler& h) { return complete->Execute(h); });
  }
  Common::Error Update(const Por::View::Unit& before, const Por::View::Unit& after, const Common::Guid& subject) {
    std::shared_ptr<Dml::DiffWriter> updater = store_->CreateUpdater();
    Por::Flat::UnitTupleCollection old_tuples(before, subject, Por::Flat::HeadPredicate::Instance(), dictionary_);
    Por::Flat::UnitTupleCollection new_tuples(after, subject, Por::Flat::HeadPredicate::Instance(), dictionary_);
    Por::Flat::BuildTupleDiff(old_tuples, new_tuples, *updater, dictionary_);
    std::unique_ptr<Async::Action> complete = updater->Complete();
    return DmlTest::RunSync([&](Async::ActionHandler& h) { return complete->Execute(h); });
  }
  std::vector<UnitPtr> Read(const Common::Guid& subject, Common::Error* error = nullptr) {
    Collector collector;
    std::unique_ptr<Por::Flat::Traveller> traveller = Por::Flat::Traveller::Create(collector, dictionary_, F());
    Common::Error result =
        DmlTest::RunSync([&](Async::ActionHandler& h) { return store_->ReadBySubject(subject, *traveller, h); });
    if (error != nullptr) *error = result;
    else EXPECT_FALSE(result) << Common::ToUtf8(Common::Error::ToText(result));
    return std::move(collector.units);
  }
  std::vector<UnitPtr> Select(const Dml::ReportSpecification& spec, Common::Error* error = nullptr) {
    Collector collector;
    std::unique_ptr<Por::Flat::Traveller> traveller = Por::Flat::Traveller::Create(collector, dictionary_, F());
    Common::Error result = DmlTest::RunSync([&](Async::ActionHandler& h) { return store_->Select(spec, *traveller, h); });
    if (error != nullptr) *error = result;
    else EXPECT_FALSE(result) << Common::ToUtf8(Common::Error::ToText(result));
    return std::move(collector.units);
  }
  uint32_t Count(const Dml::ReportSpecification& spec) {
    uint32_t count = 12345;
    Common::Error result = DmlTest::RunSync([&](Async::ActionHandler& h) { return store_->Count(spec, count, h); });
    EXPECT_FALSE(result) << Common::ToUtf8(Common::Error::ToText(result));
    return count;
  }

  // Every row of a query on the file, columns joined by "|", read and written through a handle of its own.
  std::vector<std::string> Rows(const std::string& sql) { return raw_->Rows(sql); }
  void Exec(const std::string& sql) { raw_->Exec(sql); }
  // The rows of one index table as (predicate text, value, value type), sorted.
  std::vector<std::string> IndexRows(const char* table) {
    std::vector<std::string> rows = Rows("SELECT p.value, quote(t.Value), t.ValueType FROM " + names_.prefix + table +
                                         " t JOIN " + names_.namesV2.predicateTable + " p ON p.id = t.Predicate");
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  Dml::DbTupleStore& Store() { return *store_; }
  Dml::IndexedPredicateRegistry& Registry() { return *registry_; }
  Por::Flat::PredicateDictionary& Dictionary() { return dictionary_; }
  Data::Connection& Connection() { return *connection_; }
  Dml::SqliteConfiguration& Config() { return *config_; }
  const Dml::TableNames& Names() const { return names_; }

 private:
  TempDir dir_;
  Dml::TableNames names_;
  Por::Flat::PredicateDictionary dictionary_;
  std::shared_ptr<Dml::SqliteConfiguration> config_;
  std::unique_ptr<Data::Database> db_;
  std::unique_ptr<Data::Connection> connection_;
  std::unique_ptr<Dml::IndexedPredicateRegistry> registry_;
  std::unique_ptr<Dml::DbTupleStore> store_;
  std::unique_ptr<DmlTest::RawFile> raw_;
};

// Item rows keep a Searchable array's elements as a set: compare rows as multisets then.
void ExpectSameObject(const Por::View::Unit& actual, const Por::View::Unit& expected,
                      Por::Flat::PredicateDictionary& dictionary, const std::string& what) {
  std::vector<Row> want = RowsOf(expected, dictionary);
  if (std::any_of(want.begin(), want.end(), [](const Row& r) { return Por::Flat::IsItemType(r.type); })) {
    std::vector<Row> got = RowsOf(actual, dictionary);
    EXPECT_TRUE(std::is_permutation(got.begin(), got.end(), want.begin(), want.end())) << what;
  } else {
    EXPECT_EQ(Stream(actual), Stream(expected)) << what;
  }
}

UnitPtr Searchable(UnitPtr array, UnitPtr flag = nullptr) {
  return With(std::move(array), "Searchable", flag ? std::move(flag) : Nil());
}

std::vector<std::pair<const char*, UnitPtr>> RepresentativeUnits() {
  std::vector<std::pair<const char*, UnitPtr>> units;
  units.emplace_back("every value type",
                     Comp({{"nil", Nil()}, {"bool", Bool(true)}, {"byte", Byte(255)}, {"sbyte", SByte(-1)},
                           {"word", Word(65535)}, {"sword", SWord(-5)}, {"dword", DW(7)}, {"sdword", SDW(-7)},
                           {"qword", QW(std::numeric_limits<uint64_t>::max())},
                           {"sqword", SQW(std::numeric_limits<int64_t>::min())}, {"double", Dbl(1.0 / 3)},
                           {"blob", Bytes({0, 1, 2, 0})}, {"guid", GuidU(G(9))}, {"string", Str(u"h\u00e9llo")},
                           {"error", Err(0x80004005)}, {"empty", Str(u"")}}));
  units.emplace_back("arrays", Comp({{"plain", Arr({DW(1), Str(u"x")})},
                                     {"empty", Arr({})},
                                     {"searchable", Searchable(Arr({DW(1), DW(2)}))},
                                     {"empty_searchable", Searchable(Arr({}))},
                                     {"of_composites", Searchable(Arr({Comp({{"a", DW(1)}})}))},
                                     {"of_arrays", Searchable(Arr({Arr({DW(1)})}))},
                                     {"traited_elements", Searchable(Arr({With(DW(1), "t", DW(2))}))},
                                     {"valued_flag", Searchable(Arr({Str(u"a"), Str(u"b")}), DW(3))}}));
  units.emplace_back("traits", With(Comp({{"s", With(DW(5), "unit", Str(u"ms"))},
                                          {"c", With(Comp({{"x", DW(1)}}), "t", Comp({{"y", DW(2)}}))}}),
                                    "Is", Str(u"Activity")));
  units.emplace_back("empty composite", Comp({}));
  units.emplace_back("text root", Str(u"root"));
  return units;
}

TEST(V2TupleStoreTest, RepresentativeUnitsReadBackEqual) {
  V2File file;
  std::vector<std::pair<const char*, UnitPtr>> units = RepresentativeUnits();
  for (size_t i = 0; i < units.size(); ++i) ASSERT_FALSE(file.Create(*units[i].second, G(i + 1))) << units[i].first;
  file.Reload();  // from the file, not from what the writers registered
  for (size_t i = 0; i < units.size(); ++i) {
    std::vector<UnitPtr> back = file.Read(G(i + 1));
    ASSERT_EQ(back.size(), 1u) << units[i].first;
    ExpectSameObject(*back[0], *units[i].second, file.Dictionary(), units[i].first);
  }
}

TEST(V2TupleStoreTest, RandomUnitsReadBackEqualWhateverTheirPredicateIds) {
  V2File file;
  // Predicate ids given in reverse name order first, so that rows come in another order than made.
  UnitPtr seed_names = Comp({{"long_property_name", Comp({{"b", DW(1)}, {"a", DW(1)}})}, {"b", DW(1)}, {"a", DW(1)}});
  ASSERT_FALSE(file.Create(*seed_names, G(100000)));
  std::vector<std::pair<uint32_t, UnitPtr>> written;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    UnitPtr unit = RandomUnitMaker(seed, true).WithSearchableArrays().WithNaNPayloads().WithoutEmptyNames().Make(3);
    ASSERT_FALSE(file.Create(*unit, G(seed))) << seed;
    written.emplace_back(seed, std::move(unit));
  }
  file.Reload();
  for (const auto& w : written) {
    std::vector<UnitPtr> back = file.Read(G(w.first));
    ASSERT_EQ(back.size(), 1u) << w.first;
    ExpectSameObject(*back[0], *w.second, file.Dictionary(), std::to_string(w.first));
  }
}

TEST(V2TupleStoreTest, AnEmptyNameIsRefusedAndNothingWritten) {
  V2File file;
  UnitPtr unit = Comp({{"a", DW(1)}, {"", DW(2)}});
  EXPECT_THROW(file.Create(*unit, G(1)), Common::Error);
  EXPECT_TRUE(file.Rows("SELECT * FROM NormTuple").empty());
  EXPECT_TRUE(file.Rows("SELECT * FROM Subject").empty());
  EXPECT_TRUE(file.Read(G(1)).empty());
}

TEST(V2TupleStoreTest, IndexRowsHoldNumbersHashesAndOrderedTexts) {
  V2File file;
  // ".Name" and ".State" are indexed in every new file; mark ".Name" ordered too.
  file.Registry().AddOrdered(".Name");
  UnitPtr unit = Comp({{"Name", Str(u"abc")}, {"State", SDW(-3)}, {"Other", DW(1)}});
  ASSERT_FALSE(file.Create(*unit, G(1)));
  EXPECT_EQ(file.IndexRows("NumericTuple"), (std::vector<std::string>{".Name|2859854335|13", ".State|-3|7"}));
  EXPECT_EQ(file.IndexRows("StringTuple"), (std::vector<std::string>{".Name|'abc'|13"}));
  EXPECT_EQ(file.Rows("SELECT count(*) FROM NormTuple"), (std::vector<std::string>{"3"}));
}

TEST(V2TupleStoreTest, DoublesGetNumericIndexRows) {
  V2File file;
  file.Registry().AddIndexed(".d");
  double inf = std::numeric_limits<double>::infinity();
  UnitPtr unit = Comp({{"d", Searchable(Arr({Dbl(1.5), Dbl(-0.0), Dbl(1e300), Dbl(inf), Dbl(-inf),
                                             Dbl(std::numeric_limits<double>::quiet_NaN())}))}});
  ASSERT_FALSE(file.Create(*unit, G(1)));
  EXPECT_EQ(file.IndexRows("NumericTuple"),
            (std::vector<std::string>{".d|-Inf|28", ".d|0|28", ".d|1.0e+300|28", ".d|1.5|28", ".d|Inf|28"}));
}

// After every change the index tables hold exactly what a fresh store holding the new state holds.
TEST(V2TupleStoreTest, ChangesLeaveExactlyTheRowsOfTheNewState) {
  struct Step {
    const char* what;
    UnitPtr unit;
  };
  auto object = [](UnitPtr v) { return Comp({{"v", std::move(v)}, {"k", DW(1)}}); };
  std::vector<Step> steps;
  steps.push_back({"dword", object(DW(5))});
  steps.push_back({"nil", object(Nil())});
  steps.push_back({"blob", object(Bytes({1, 2}))});
  steps.push_back({"dword again", object(DW(6))});
  steps.push_back({"string", object(Str(u"x"))});
  steps.push_back({"searchable array", object(Searchable(Arr({Str(u"a"), Str(u"b")})))});
  steps.push_back({"one value", object(Str(u"a"))});
  steps.push_back({"searchable doubles", object(Searchable(Arr({Dbl(1.5), Dbl(2.5)})))});
  steps.push_back({"double", object(Dbl(0.25))});
  steps.push_back({"composite", object(Comp({{"x", DW(1)}}))});
  steps.push_back({"guid", object(GuidU(G(3)))});

  V2File file;
  file.Registry().AddIndexed(".v");
  file.Registry().AddOrdered(".v");
  ASSERT_FALSE(file.Create(*steps[0].unit, G(1)));
  for (size_t i = 1; i < steps.size(); ++i) {
    ASSERT_FALSE(file.Update(*steps[i - 1].unit, *steps[i].unit, G(1))) << steps[i].what;
    V2File fresh;
    fresh.Registry().AddIndexed(".v");
    fresh.Registry().AddOrdered(".v");
    ASSERT_FALSE(fresh.Create(*steps[i].unit, G(1)));
    for (const char* table : {"NormTuple", "NumericTuple", "StringTuple"})
      EXPECT_EQ(file.IndexRows(table), fresh.IndexRows(table)) << steps[i].what << " " << table;
    std::vector<UnitPtr> back = file.Read(G(1));
    ASSERT_EQ(back.size(), 1u);
    ExpectSameObject(*back[0], *steps[i].unit, file.Dictionary(), steps[i].what);
  }
}

TEST(V2TupleStoreTest, DeleteBySubjectRemovesRowsAndForgetsTheSubject) {
  V2File file;
  UnitPtr unit = Comp({{"Name", Str(u"n")}, {"x", DW(1)}});
  ASSERT_FALSE(file.Create(*unit, G(1)));
  ASSERT_FALSE(file.Create(*unit, G(2)));
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return file.Store().DeleteBySubject(G(1), h); }));
  EXPECT_EQ(file.Registry().FindSubjectId(G(1)), 0);
  EXPECT_EQ(file.Rows("SELECT DISTINCT Subject FROM NormTuple"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(file.Rows("SELECT DISTINCT Subject FROM NumericTuple"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(file.Rows("SELECT id FROM Subject"), (std::vector<std::string>{"2"}));
  // Unknown subject: binds 0, deletes nothing, succeeds.
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return file.Store().DeleteBySubject(G(7), h); }));

  // A failing statement keeps the subject known.
  file.Exec("CREATE TRIGGER refuse BEFORE DELETE ON StringTuple BEGIN SELECT RAISE(ABORT, 'no'); END;");
  file.Exec("INSERT INTO StringTuple VALUES(2, 1, 'x', 13)");
  EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return file.Store().DeleteBySubject(G(2), h); }));
  EXPECT_EQ(file.Registry().FindSubjectId(G(2)), 2);
  std::function<bool()> exists;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return file.Store().SubjectExists(G(2), exists, h); }));
  EXPECT_TRUE(exists());
}

// Objects, the patterns asked and the objects the in-memory matching finds.
class V2SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    double inf = std::numeric_limits<double>::infinity();
    objects_.push_back(Comp({{"Name", Str(u"abc")}, {"Size", SDW(-5)}, {"Ratio", Dbl(1.5)}, {"Tags", Searchable(Arr({Dbl(0.5), Dbl(2)}))}}));
    objects_.push_back(Comp({{"Name", Str(u"abd")}, {"Size", SDW(10)}, {"Ratio", Dbl(1.0 / 3)}}));
    objects_.push_back(Comp({{"Name", Str(u"xyz")}, {"Size", SDW(20)}, {"Ratio", Dbl(1e300)}}));
    objects_.push_back(Comp({{"Name", Str(u"abc")}, {"Size", SDW(0)}, {"Ratio", Dbl(-0.0)}}));
    objects_.push_back(Comp({{"Name", Str(u"q")}, {"Size", SDW(3)}, {"Ratio", Dbl(inf)}}));
    objects_.push_back(Comp({{"Name", Str(u"r")}, {"Size", SDW(4)}, {"Ratio", Dbl(-inf)}}));
    objects_.push_back(Comp({{"Name", Str(u"s")}, {"Ratio", Dbl(0.0)}}));
    // Arrays the rows keep whole (not Searchable; composites; an element with a trait) and a
    // Searchable one of two types.
    objects_.push_back(Comp({{"Tags", Arr({DW(2), DW(3)})}}));
    objects_.push_back(Comp({{"Tags", Searchable(Arr({Comp({{"k", DW(2)}}), Str(u"x")}))}}));
    objects_.push_back(Comp({{"Tags", Searchable(Arr({With(Dbl(2), "t", Str(u"m")), DW(9)}))}}));
    objects_.push_back(Comp({{"Tags", Searchable(Arr({Str(u"x"), DW(2)}))}}));
    for (size_t i = 0; i < objects_.size(); ++i) ASSERT_FALSE(file_.Create(*objects_[i], G(i + 1)));
    file_.Reload();
  }

  // The indexes (1-based) of the objects a pattern matches in memory.
  std::vector<size_t> Expected(const UnitPtr& pattern) {
    std::shared_ptr<const Por::View::Unit> shared(CopyOf(*pattern));
    std::unique_ptr<Dml::ObjectPattern> match = Dml::NewPatternFactory()->Create(shared);
    std::vector<size_t> out;
    for (size_t i = 0; i < objects_.size(); ++i)
      if (match->Matches(*objects_[i])) out.push_back(i + 1);
    return out;
  }
  // The indexes of the objects selected, in the order read.
  std::vector<size_t> Selected(UnitPtr pattern, UnitPtr options = nullptr) {
    std::vector<size_t> out;
    for (const UnitPtr& unit : file_.Select(DmlTest::Request(std::move(pattern), std::move(options)))) {
      std::vector<uint8_t> stream = Stream(*unit);
      for (size_t i = 0; i < objects_.size(); ++i)
        if (Stream(*objects_[i]) == stream) out.push_back(i + 1);
    }
    return out;
  }
  static UnitPtr CopyOf(const Por::View::Unit& unit) { return Por::Util::CopyUnit(unit, F()); }

  V2File file_;
  std::vector<UnitPtr> objects_;
};

TEST_F(V2SelectTest, SelectsFindWhatMatchingInMemoryFinds) {
  auto is = [](UnitPtr host, const char* trait, UnitPtr value) { return With(std::move(host), trait, std::move(value)); };
  struct Case {
    const char* what;
    UnitPtr pattern;
  };
  std::vector<Case> cases;
  cases.push_back({"string equality", Comp({{"Name", Str(u"abc")}})});
  cases.push_back({"SDWord range", Comp({{"Size", With(With(SDW(0), "GreaterEqual", SDW(0)), "Less", SDW(11))}})});
  cases.push_back({"Double 1.5", Comp({{"Ratio", Dbl(1.5)}})});
  cases.push_back({"Double 1/3", Comp({{"Ratio", Dbl(1.0 / 3)}})});
  cases.push_back({"Double 1e300", Comp({{"Ratio", Dbl(1e300)}})});
  cases.push_back({"Double -0.0", Comp({{"Ratio", Dbl(-0.0)}})});
  cases.push_back({"Double range", Comp({{"Ratio", is(Dbl(0), "Greater", Dbl(0.3))}})});
  cases.push_back({"Double infinity", Comp({{"Ratio", Dbl(std::numeric_limits<double>::infinity())}})});
  cases.push_back({"Double below infinity",
                   Comp({{"Ratio", is(Dbl(0), "Less", Dbl(std::numeric_limits<double>::infinity()))}})});
  cases.push_back({"Double range to infinity", Comp({{"Ratio", is(Dbl(0), "LessEqual", Dbl(-1e308))}})});
  cases.push_back({"Double ValueIn", Comp({{"Ratio", is(Dbl(0), "ValueIn", Arr({Dbl(1.5), Dbl(1e300)}))}})});
  cases.push_back({"Double item", Comp({{"Tags", is(Arr({}), "ValueIncludedInArray", Dbl(2))}})});
  cases.push_back({"DWord item or in a whole array", Comp({{"Tags", is(Arr({}), "ValueIncludedInArray", DW(2))}})});
  cases.push_back({"String item or in a whole array", Comp({{"Tags", is(Arr({}), "ValueIncludedInArray", Str(u"x"))}})});
  cases.push_back({"DWord only in a whole array", Comp({{"Tags", is(Arr({}), "ValueIncludedInArray", DW(3))}})});
  cases.push_back({"an array without the value",
                   is(Comp({{"Tags", Nil()}}), "Not", Comp({{"Tags", is(Arr({}), "ValueIncludedInArray", DW(2))}}))});
  cases.push_back({"Like", Comp({{"Name", is(Str(u""), "Like", Str(u"ab%"))}})});
  for (Case& c : cases) {
    std::vector<size_t> want = Expected(c.pattern);
    std::vector<size_t> got = Selected(std::move(c.pattern));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << c.what;
    EXPECT_FALSE(want.empty()) << c.what;
  }
}

TEST_F(V2SelectTest, ASortOnDoublesKeepsInfinitiesInOrder) {
  UnitPtr options = Comp({{"SortingOptions", Comp({{"Ratio", DW(0)}})}});
  std::vector<size_t> got = Selected(Comp({{"Ratio", Nil()}}), std::move(options));
  EXPECT_EQ(got, (std::vector<size_t>{6, 4, 7, 2, 1, 3, 5}));
}

TEST_F(V2SelectTest, CountsAndEmptyQueries) {
  EXPECT_EQ(file_.Count(DmlTest::Request(Comp({{"Name", Str(u"abc")}}), DmlTest::CounterOptions())), 2u);
  // An empty composite names no value: no rows, no Finish, count 0.
  CountingProcessor processor;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) {
    return file_.Store().Select(DmlTest::Request(Comp({})), processor, h);
  }));
  EXPECT_EQ(processor.tuples, 0);
  EXPECT_EQ(processor.finished, 0);
  EXPECT_EQ(file_.Count(DmlTest::Request(Comp({}), DmlTest::CounterOptions())), 0u);
}

TEST_F(V2SelectTest, AFileWithoutDoubleRowsAnswersTheSameAfterTheBackFill) {
  file_.Exec("DELETE FROM NumericTuple WHERE ValueType IN (10, 28)");
  file_.Exec("DELETE FROM Info WHERE Key = 'double_index_applied:'");
  file_.Registry().AddIndexed(".Ratio");
  file_.Exec("INSERT INTO IndexedPredicate VALUES('.Ratio')");
  EXPECT_TRUE(Selected(Comp({{"Ratio", Dbl(1.5)}})).empty());
  file_.Config().CreateSchema(file_.Connection(), file_.Names());
  EXPECT_EQ(Selected(Comp({{"Ratio", Dbl(1.5)}})), (std::vector<size_t>{1}));
  EXPECT_EQ(file_.Rows("SELECT Value FROM Info WHERE Key = 'double_index_applied:'"), (std::vector<std::string>{"1"}));
  std::vector<std::string> rows = file_.Rows("SELECT count(*) FROM NumericTuple WHERE ValueType IN (10, 28)");
  file_.Config().CreateSchema(file_.Connection(), file_.Names());
  EXPECT_EQ(file_.Rows("SELECT count(*) FROM NumericTuple WHERE ValueType IN (10, 28)"), rows);
}

using DmlTest::StatementLog;

size_t CountContaining(const std::vector<std::string>& statements, const std::string& text) {
  return std::count_if(statements.begin(), statements.end(),
                       [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

TEST(V2IndexingTest, TheFirstOrderedQueryIndexesItsPredicateOnce) {
  V2File file;
  ASSERT_FALSE(file.Create(*Comp({{"City", Str(u"Bern")}}), G(1)));
  ASSERT_FALSE(file.Create(*Comp({{"City", Str(u"Basel")}}), G(2)));
  ASSERT_FALSE(file.Create(*Comp({{"City", Str(u"Zug")}}), G(3)));
  EXPECT_FALSE(file.Registry().ContainsIndexed(".City"));
  auto query = [] { return DmlTest::Request(Comp({{"City", With(Str(u""), "Like", Str(u"B%"))}})); };
  {
    StatementLog log(file.Connection().NativeHandle());
    EXPECT_EQ(file.Select(query()).size(), 2u);
    EXPECT_EQ(CountContaining(log.statements, "INSERT INTO NumericTuple"), 1u);  // one pass over the rows
    EXPECT_EQ(CountContaining(log.statements, "INSERT INTO StringTuple"), 1u);
  }
  EXPECT_TRUE(file.Registry().ContainsIndexed(".City"));
  EXPECT_TRUE(file.Registry().ContainsOrdered(".City"));
  EXPECT_EQ(file.Rows("SELECT Predicate FROM OrderedPredicate"), (std::vector<std::string>{".City"}));
  EXPECT_EQ(file.IndexRows("StringTuple").size(), 3u);
  EXPECT_EQ(file.IndexRows("NumericTuple").size(), 3u);
  {
    StatementLog log(file.Connection().NativeHandle());
    size_t prepared_before = 0;
    EXPECT_EQ(file.Select(query()).size(), 2u);
    EXPECT_EQ(CountContaining(log.statements, "INSERT"), prepared_before);
  }
  // New objects of the predicate get their index rows from the writer.
  ASSERT_FALSE(file.Create(*Comp({{"City", Str(u"Biel")}}), G(4)));
  EXPECT_EQ(file.Select(query()).size(), 3u);
}

// The first query of a bulk-filled file copies its predicates' rows with the index table's indexes
// dropped and made again after; a copy that is not most of what the table will hold goes row by row. Either
// way the file holds what writers that kept the rows in step from the start leave: the same index
// rows, the same index definitions, a sound file.
TEST(V2IndexingTest, AFirstQueryCopiesItsRowsAsWritersWouldHaveLeftThem) {
  auto object = [](uint32_t i) {
    UnitPtr o = Comp({{"City", Str(i % 3 == 0 ? u"Bern" : u"Basel")}, {"n", DW(i)}});
    if (i < 4) Set(*o, "Tag", Str(u"t"));  // few rows: no rebuild for them
    return o;
  };
  using Query = std::function<Dml::ReportSpecification()>;
  const Query by_city = [] { return DmlTest::Request(Comp({{"City", With(Str(u""), "Like", Str(u"B%"))}})); };
  const Query by_n = [] { return DmlTest::Request(Comp({{"n", DW(7)}})); };
  const Query by_tag = [] { return DmlTest::Request(Comp({{"Tag", Str(u"t")}})); };
  // Indexed before any object was written: the writers add every index row.
  V2File kept;
  for (const Query& query : {by_city, by_n, by_tag}) EXPECT_TRUE(kept.Select(query()).empty());
  V2File bulk;
  const std::string schema = "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
  const std::vector<std::string> indexes = bulk.Rows(schema);
  for (uint32_t i = 0; i < 60; ++i) {
    ASSERT_FALSE(kept.Create(*object(i), G(i + 1)));
    ASSERT_FALSE(bulk.Create(*object(i), G(i + 1)));
  }
  bulk.Reload();
  struct Case {
    const char* what;
    Query query;
    size_t found;
    bool rebuilds;  // the copy is at least four times what the table holds
    const char* predicate;
  };
  // The index rows of the predicates queried so far.
  std::vector<std::string> queried;
  auto rows = [&](V2File& file, const char* table) {
    std::vector<std::string> all = file.IndexRows(table), some;
    for (const std::string& row : all) {
      if (std::find(queried.begin(), queried.end(), row.substr(0, row.find('|'))) != queried.end()) some.push_back(row);
    }
    return some;
  };
  for (const Case& c : {Case{"first query, empty index tables", by_city, 60, true, ".City"},
                        Case{"as many rows as the table holds", by_n, 1, false, ".n"},
                        Case{"a copy far smaller than the table", by_tag, 4, false, ".Tag"}}) {
    SCOPED_TRACE(c.what);
    queried.push_back(c.predicate);
    StatementLog log(bulk.Connection().NativeHandle());
    EXPECT_EQ(bulk.Select(c.query()).size(), c.found);
    EXPECT_EQ(kept.Select(c.query()).size(), c.found);
    EXPECT_EQ(CountContaining(log.statements, "DROP INDEX") != 0, c.rebuilds);
    EXPECT_EQ(rows(bulk, "NumericTuple"), rows(kept, "NumericTuple"));
    EXPECT_EQ(rows(bulk, "StringTuple"), rows(kept, "StringTuple"));
    EXPECT_EQ(bulk.IndexRows("NumericTuple").size(), rows(bulk, "NumericTuple").size());
    EXPECT_EQ(bulk.Rows(schema), indexes);
    EXPECT_EQ(bulk.Rows("PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
  }
  // Later writes keep the rebuilt indexes in step.
  ASSERT_FALSE(bulk.Create(*object(60), G(61)));
  EXPECT_EQ(bulk.Select(by_city()).size(), 61u);
}

TEST(V2IndexingTest, APredicateNoObjectHasIsRecordedAndNothingCopied) {
  V2File file;
  ASSERT_FALSE(file.Create(*Comp({{"a", DW(1)}}), G(1)));
  EXPECT_TRUE(file.Select(DmlTest::Request(Comp({{"Missing", DW(1)}}))).empty());
  EXPECT_EQ(file.Rows("SELECT count(*) FROM IndexedPredicate WHERE Predicate = '.Missing'"),
            (std::vector<std::string>{"1"}));
  EXPECT_TRUE(file.IndexRows("NumericTuple").empty());
}

TEST(V2IndexingTest, ASortKeyOnAnUnknownTextPredicateIsLeftOutButMarked) {
  V2File file;
  ASSERT_FALSE(file.Create(*Comp({{"a", DW(1)}}), G(1)));
  UnitPtr options = Comp({{"SortingOptions", Comp({{"Label", Str(u"")}})}});
  EXPECT_EQ(file.Select(DmlTest::Request(Comp({{"a", DW(1)}}), std::move(options))).size(), 1u);
  EXPECT_TRUE(file.Registry().ContainsOrdered(".Label"));
  EXPECT_TRUE(file.Registry().ContainsIndexed(".Label"));
}

TEST(V2IndexingTest, ARefusedPatternLeavesNoMarks) {
  V2File file;
  Common::Error error;
  file.Select(DmlTest::Request(Comp({{"x", DW(1)}, {"y", Arr({DW(1)})}})), &error);
  EXPECT_TRUE(error.HasCode(0x1)) << Common::ToUtf8(Common::Error::ToText(error));
  EXPECT_FALSE(file.Registry().ContainsIndexed(".x"));
}

TEST(V2IndexingTest, TwoStoresOnOneConnectionDefineTheStatementsOnce) {
  V2File file;
  auto prepared = [&] {
    size_t n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(file.Connection().NativeHandle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(file.Connection().NativeHandle(), s))
      ++n;
    return n;
  };
  size_t before = prepared();
  Dml::DbTupleStore second(file.Connection(), file.Names());
  Dml::DbTupleStore third(file.Connection(), file.Names());
  EXPECT_EQ(prepared(), before);
  // Another prefix on the same connection has its own statements.
  file.Config().CreateSchema(file.Connection(), Dml::TableNames("X"));
  Dml::DbTupleStore other(file.Connection(), Dml::TableNames("X"));
  Por::Flat::PredicateDictionary dictionary;
  std::unique_ptr<Dml::IndexedPredicateRegistry> registry = other.CreateIndexedPredicateRegistry(dictionary);
  registry->Load(file.Connection());
  other.SetIndexedPredicateRegistry(registry.get());
  std::shared_ptr<Dml::TupleInserter> recorder = other.CreateRecorder();
  Por::Flat::ProduceUnitTuples(*Comp({{"a", DW(1)}}), G(1), *recorder, dictionary);
  std::unique_ptr<Async::Action> complete = recorder->Complete();
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return complete->Execute(h); }));
  EXPECT_EQ(file.Rows("SELECT count(*) FROM XNormTuple"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(file.Rows("SELECT count(*) FROM NormTuple"), (std::vector<std::string>{"0"}));
}

// A store keeps its statements between transactions, and takes them afresh on another connection:
// statements of a connection gone or of another file must never be run.
TEST(V2IndexingTest, KeptStatementsAreTakenAgainOnAnotherConnection) {
  V2File first;
  V2File second;
  Dml::KeptV2Commands kept;
  const std::string& prefix = first.Names().namesV2.prefix;
  std::shared_ptr<const Dml::V2Commands> a = kept.Take(first.Connection().Commands(), first.Names().namesV2);
  std::shared_ptr<const Dml::V2Commands> b = kept.Take(first.Connection().Commands(), first.Names().namesV2);
  EXPECT_EQ(a.get(), b.get());
  std::shared_ptr<const Dml::V2Commands> c = kept.Take(second.Connection().Commands(), second.Names().namesV2);
  EXPECT_NE(c.get(), a.get());

  Dml::DbTupleStore store(second.Connection(), second.Names(), &kept);
  Por::Flat::PredicateDictionary dictionary;
  std::unique_ptr<Dml::IndexedPredicateRegistry> registry = store.CreateIndexedPredicateRegistry(dictionary);
  registry->Load(second.Connection());
  store.SetIndexedPredicateRegistry(registry.get());
  std::shared_ptr<Dml::TupleInserter> recorder = store.CreateRecorder();
  Por::Flat::ProduceUnitTuples(*Comp({{"a", DW(1)}}), G(1), *recorder, dictionary);
  std::unique_ptr<Async::Action> complete = recorder->Complete();
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return complete->Execute(h); }));
  EXPECT_EQ(second.Rows("SELECT count(*) FROM " + prefix + "NormTuple"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(first.Rows("SELECT count(*) FROM " + prefix + "NormTuple"), (std::vector<std::string>{"0"}));
}

// The inner tuple variables in the order the plan of a select reads them, each with the index it
// searches by, and the variable that reads a predicate.
struct ReadPlan {
  std::vector<std::pair<std::string, std::string>> searches;  // alias, index
  std::map<std::string, std::string> alias_of_predicate;      // predicate id, alias
};

// The selects of objects a connection runs while it lives, with their values bound.
class SelectLog {
 public:
  explicit SelectLog(sqlite3* handle) : handle_(handle) { sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &OnTrace, this); }
  ~SelectLog() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
  SelectLog(const SelectLog&) = delete;
  SelectLog& operator=(const SelectLog&) = delete;

  std::vector<std::string> selects;

 private:
  static int OnTrace(unsigned, void* self, void* statement, void*) {
    sqlite3_stmt* stmt = static_cast<sqlite3_stmt*>(statement);
    if (std::string(sqlite3_sql(stmt)).find("SELECT DISTINCT t1.Subject") == std::string::npos) return 0;
    char* expanded = sqlite3_expanded_sql(stmt);
    static_cast<SelectLog*>(self)->selects.emplace_back(expanded);
    sqlite3_free(expanded);
    return 0;
  }
  sqlite3* handle_;
};

ReadPlan PlanOf(V2File& file, const std::string& sql) {
  ReadPlan plan;
  std::smatch m;
  std::regex predicate("(t\\d+)\\.Predicate=(\\d+)");
  for (auto it = sql.cbegin(); std::regex_search(it, sql.cend(), m, predicate); it = m.suffix().first)
    plan.alias_of_predicate[m[2]] = m[1];
  std::regex search("SEARCH (t\\d+) USING (?:COVERING )?INDEX (\\w+)");
  for (const std::string& row : file.Rows("EXPLAIN QUERY PLAN " + sql))
    if (std::regex_search(row, m, search)) plan.searches.emplace_back(m[1], m[2]);
  return plan;
}

// SQLite keeps no statistics of the tuple tables: of a key's leaves the one every item of a type
// shares must not lead the join, or a read by key visits every item of the type; the first read
// too, which fills the leaves' index rows.
TEST(V2SelectPlanTest, TheLeafWithFewestRowsLeadsAReadByKey) {
  V2File file;
  auto item = [](const char16_t* type, const std::u16string& id) {
    return With(Comp({{"ID", Comp({{"ItemType", Str(type)}, {"LocalID", Str(id)}})}}), "Is", Str(u"Item"));
  };
  for (uint32_t i = 0; i < 300; ++i) ASSERT_FALSE(file.Create(*item(u"disk", u"d" + Common::WidenBytes(std::to_string(i))), G(i + 1)));
  ASSERT_FALSE(file.Create(*item(u"host", u"d7"), G(1000)));
  file.Reload();
  SelectLog log(file.Connection().NativeHandle());
  auto by_key = [&](const char16_t* type, const char16_t* id) { return file.Select(DmlTest::Request(item(type, id))); };
  // The first read fills the index rows of the key's leaves, then counts them to choose its plan.
  std::string local_id = file.Rows("SELECT id FROM Predicate WHERE value = '.ID.LocalID'").at(0);
  std::string item_type = file.Rows("SELECT id FROM Predicate WHERE value = '.ID.ItemType'").at(0);
  struct Case {
    const char16_t* type;
    const char16_t* id;
    size_t found;
    std::string leader;
  };
  for (const Case& c : {Case{u"disk", u"d7", 1, local_id}, Case{u"host", u"d7", 1, item_type},
                        Case{u"disk", u"d299", 1, local_id}, Case{u"disk", u"none", 0, local_id}}) {
    SCOPED_TRACE(Common::ToUtf8(c.type) + "/" + Common::ToUtf8(c.id));
    std::vector<UnitPtr> found = by_key(c.type, c.id);
    ASSERT_EQ(found.size(), c.found);
    if (c.found == 1) {
      EXPECT_EQ(Stream(*found[0]), Stream(*item(c.type, c.id)));
    }
    ASSERT_FALSE(log.selects.empty());
    ReadPlan plan = PlanOf(file, log.selects.back());
    ASSERT_EQ(plan.searches.size(), 3u);
    EXPECT_EQ(plan.searches[0].first, plan.alias_of_predicate[c.leader]);
    EXPECT_EQ(plan.searches[0].second.find("SPO"), std::string::npos);
    for (size_t i = 1; i < plan.searches.size(); ++i) EXPECT_EQ(plan.searches[i].second, "NumericTupleSPO");
  }
}

TEST(V2ReadTest, ReadsOfUnknownSubjectsAndRowCounts) {
  V2File file;
  auto stats = std::make_shared<CountingStats>();
  file.Store().SetStatistics(stats);
  CountingProcessor processor;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return file.Store().ReadBySubject(G(5), processor, h); }));
  EXPECT_EQ(processor.finished, 1);
  EXPECT_EQ(processor.tuples, 0);

  std::vector<Por::Testing::Prop> props;
  UnitPtr wide = Comp({});
  for (int i = 0; i < 250; ++i) Set(*wide, "p" + std::to_string(1000 + i), DW(i));
  ASSERT_FALSE(file.Create(*wide, G(1)));
  stats->read_ended.clear();
  CountingProcessor counting;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return file.Store().ReadBySubject(G(1), counting, h); }));
  EXPECT_EQ(counting.tuples, 250);
  EXPECT_EQ(stats->rows_read, (std::vector<uint32_t>{100, 200}));
  EXPECT_EQ(stats->read_ended, (std::vector<uint32_t>{250}));
}

TEST(V2ReadTest, RowsOfUnknownIdsAreSkippedAndDamagedRowsFailTheRead) {
  V2File file;
  ASSERT_FALSE(file.Create(*Comp({{"a", DW(1)}, {"b", DW(2)}}), G(1)));
  file.Exec("INSERT INTO NormTuple VALUES(1, 9999, '5', 6)");
  std::vector<UnitPtr> back = file.Read(G(1));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(Stream(*back[0]), Stream(*Comp({{"a", DW(1)}, {"b", DW(2)}})));

  file.Exec("UPDATE NormTuple SET Value = 'not a number' WHERE Value = '2'");
  Common::Error error;
  file.Read(G(1), &error);
  EXPECT_TRUE(error.HasCode(0xFA0001u)) << Common::ToUtf8(Common::Error::ToText(error));

  // A stored predicate of 100,000 levels: loaded (it is a text), refused when read.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += ".z";
  file.Exec("INSERT INTO Predicate VALUES(5000, '" + deep + "')");
  file.Exec("INSERT INTO NormTuple VALUES(1, 5000, '5', 6)");
  file.Exec("UPDATE NormTuple SET Value = '2' WHERE Value = 'not a number'");
  file.Reload();
  file.Read(G(1), &error);
  EXPECT_TRUE(error.HasCode(0xFA0001u)) << Common::ToUtf8(Common::Error::ToText(error));
}

TEST(V2ReadTest, ARejectedPredicateRowIsLeftOut) {
  V2File file;
  file.Exec("INSERT INTO Predicate VALUES(6000, 'no leading separator')");
  file.Reload();
  EXPECT_EQ(file.Registry().FindPredicateById(6000), nullptr);
  Common::Error error = Dml::MakePredicateLoadError("x", Common::Error());
  EXPECT_EQ(error.GetCode(), 0xFC0001u);
  EXPECT_EQ(error.GetText(), u"Failed to load stored predicate 'x' from DB.");
}

}  // namespace
