// The store of first-schema files: the store contract on plain and filtered files (new and
// reopened), the rows each object gets, the images reads come from, and the purge of filtered files.
#include "dml/db/v1_object_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "common/random.h"
#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/db/v1_store_fixtures.h"
#include "dml/object_key.h"
#include "dml/stores/store_conformance.h"
#include "por/unit_value.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/util/unit_compare.h"

namespace DmlTest {
namespace {

using namespace Por::Testing;

StoreUnderTest V1Suite(const std::string& name, const std::string& scheme, bool reopened) {
  return StoreUnderTest{name,
                        [scheme, reopened](Por::Construction::UnitFactory&) -> std::unique_ptr<Dml::ObjectStore> {
                          auto store = std::make_unique<V1Store>(std::make_shared<TempDir>(), scheme);
                          if (reopened) store->Reopen();
                          return store;
                        },
                        true};
}

INSTANTIATE_TEST_SUITE_P(V1Store, StoreConformance,
                         testing::Values(V1Suite("Plain", "", false), V1Suite("Filtered", "filteredv1://", false),
                                         V1Suite("PlainReopened", "", true),
                                         V1Suite("FilteredReopened", "filteredv1://", true)),
                         StoreName);

const char16_t kActivity[] = u"Tol::History::Plain::Activity";

// Records what a write reports.
class RecordingResult final : public Dml::StoreModificationResult {
 public:
  void SetBefore(const Dml::ObjectPtr& object) override { before.push_back(object); }
  void SetAfter(const Dml::ObjectPtr& object) override { after.push_back(object); }
  std::vector<Dml::ObjectPtr> before;
  std::vector<Dml::ObjectPtr> after;
};

class V1StoreTest : public testing::Test {
 protected:
  V1StoreTest() : dir_(std::make_shared<TempDir>()) {}

  std::unique_ptr<V1Store> Open(const std::string& scheme, const std::string& prefix = "") {
    return std::make_unique<V1Store>(dir_, scheme, prefix);
  }

  // Runs the writes in one transaction and commits; the first failure is returned.
  static Common::Error Write(Dml::ObjectStore& store,
                             const std::function<Common::Error(Dml::ObjectStoreTransaction&)>& writes) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(store);
    if (transaction == nullptr) return Common::Error::Create(1, 1);
    if (Common::Error error = writes(*transaction)) return error;
    return CommitSync(*transaction);
  }
  static Common::Error Create(Dml::ObjectStore& store, const Por::View::Unit& object) {
    return Write(store, [&](Dml::ObjectStoreTransaction& t) { return CreateSync(t, object); });
  }
  static std::vector<Dml::ObjectPtr> Read(Dml::ObjectStore& store, const Dml::ReportSpecification& request,
                                          Common::Error* error = nullptr) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(store);
    return ReadSync(*transaction, request, false, error);
  }
  static std::vector<Dml::ObjectPtr> ByKey(Dml::ObjectStore& store, const Por::View::Unit& key,
                                           Common::Error* error = nullptr) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(store);
    CollectingConsumer consumer;
    Common::Error result =
        RunSync([&](Async::ActionHandler& h) { return transaction->SelectObjectByKey(key, consumer, h); });
    if (error != nullptr) *error = result;
    return consumer.objects;
  }
  std::vector<std::string> Rows(const std::string& prefix = "") { return TupleRows(dir_->at("store.db3"), prefix); }
  std::vector<std::string> Images() {
    return RawFile(dir_->at("store.db3")).Rows("SELECT ObjectID, hex(ObjectImage) FROM BusinessObjectImage");
  }

  std::shared_ptr<TempDir> dir_;
};

std::vector<uint32_t> Numbers(const std::vector<Dml::ObjectPtr>& objects) {
  std::vector<uint32_t> numbers;
  for (const Dml::ObjectPtr& object : objects) {
    numbers.push_back(Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *object)));
  }
  return numbers;
}

std::string S(uint32_t n) { return Short(n); }

bool Same(const Dml::ObjectPtr& a, const Por::View::Unit& b) { return a != nullptr && Por::Util::UnitsEqual(*a, b); }

// Which files the schemes open: a scheme the repository does not know (in any letter case, and the
// empty one) opens its path as a plain first-schema file; "filteredv1://" as a filtered one.
TEST_F(V1StoreTest, SchemesOutsideTheTableOpenFirstSchemaFiles) {
  const struct {
    std::string scheme;
    std::string version;
  } cases[] = {{"", "10000"},          {"FILTEREDV1://", "10000"}, {"Sqlite-V2://", "10000"},
               {"unknown://", "10000"}, {"postgresql://", "10000"},  {"external-sql://", "10000"},
               {"filteredv1://", "15000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    auto dir = std::make_shared<TempDir>();
    {
      V1Store store(dir, c.scheme);
      ASSERT_FALSE(Create(store, *KeyedObject(1)));
    }
    RawFile file(dir->at("store.db3"));
    EXPECT_EQ(file.Rows("SELECT Value FROM Info WHERE Key = 'version'"), std::vector<std::string>{c.version});
    EXPECT_EQ(file.Rows("SELECT count(*) FROM BusinessObjectImage"), std::vector<std::string>{"1"});
    EXPECT_EQ(file.Rows("SELECT count(*) FROM sqlite_master WHERE name = 'IndexedPredicate'"),
              std::vector<std::string>{c.version == "15000" ? "1" : "0"});
  }
}

TEST_F(V1StoreTest, ObjectsSurviveReopening) {
  std::unique_ptr<V1Store> store = Open("");
  UnitPtr object = KeyedObject(1, {{"Name", Str(u"abc")}, {"List", Arr({DW(1), DW(2)})}});
  ASSERT_FALSE(Create(*store, *object));
  store->Reopen();
  std::vector<Dml::ObjectPtr> found = Read(*store, Request(Comp({{"Name", Str(u"abc")}})));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(Same(found[0], *object));
}

// Two stores of one type with different names keep their own tables in the one file.
TEST_F(V1StoreTest, PrefixesKeepTheirOwnTables) {
  std::unique_ptr<V1Store> main = Open("");
  std::unique_ptr<Dml::ObjectStore> second = main->Type().CreateStore(F(), V1Patterns(), "Second");
  ASSERT_FALSE(Create(*main, *KeyedObject(1)));
  ASSERT_FALSE(Create(*second, *KeyedObject(2)));
  ASSERT_FALSE(Create(*second, *KeyedObject(1)));
  EXPECT_EQ(Numbers(Read(*main, Request(Comp({{"n", Nil()}})))), std::vector<uint32_t>{1});
  std::vector<uint32_t> in_second = Numbers(Read(*second, Request(Comp({{"n", Nil()}}))));
  std::sort(in_second.begin(), in_second.end());
  EXPECT_EQ(in_second, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(Rows("Second").size(), 2 * Rows().size());
}

// Rows of an object: arrays, errors and blobs as Nil values without element rows, a unit marked
// "Obscured" without any row; the image keeps all of it.
TEST_F(V1StoreTest, RowsLeaveOutWhatTheTableCannotHoldAndTheImageKeepsIt) {
  std::unique_ptr<V1Store> store = Open("");
  UnitPtr object = KeyedObject(1, {{"Blob", Bytes({1, 2, 3})},
                                   {"Error", Err(0xFC0001)},
                                   {"List", Arr({DW(1), Arr({DW(2), DW(3)}), DW(4)})},
                                   {"Password", With(Str(u"secret"), "Obscured", Nil())},
                                   {"Tagged", With(DW(5), "Note", Bytes({9}))},
                                   {"Z", Str(u"after")}});
  ASSERT_FALSE(Create(*store, *object));
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        S(1) + "-0|3|.Blob||0",
                        S(1) + "-0|3|.Error||0",
                        S(1) + "-0|3|.ID|00000001-0000-0000-0000-000000000000|12",
                        S(1) + "-0|2|.ID^PrimaryKey||0",
                        S(1) + "-0|3|.List||0",
                        S(1) + "-0|3|.Tagged|5|6",
                        S(1) + "-0|2|.Tagged^Note||0",
                        S(1) + "-0|3|.Z|after|13",
                        S(1) + "-0|3|.n|1|6",
                    }));
  std::vector<Dml::ObjectPtr> found = ByKey(*store, *KeyOf(1));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(Same(found[0], *object));
}

// A filtered file keeps the rows of activities under indexed predicates only; other objects, and
// activities in plain files, keep all their rows. Images are whole either way.
TEST_F(V1StoreTest, FilteredFilesKeepActivityRowsUnderIndexedPredicatesOnly) {
  UnitPtr activity = With(KeyedObject(1, {{"Name", Str(u"job")}, {"Extra", DW(7)}}), "Is", Str(kActivity));
  UnitPtr other = With(KeyedObject(2, {{"Name", Str(u"job")}, {"Extra", DW(7)}}), "Is", Str(u"Other"));
  {
    std::unique_ptr<V1Store> filtered = Open("filteredv1://");
    ASSERT_FALSE(Create(*filtered, *activity));
    ASSERT_FALSE(Create(*filtered, *other));
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          S(1) + "-0|3|.ID|00000001-0000-0000-0000-000000000000|12",
                          S(1) + "-0|3|.Name|job|13",
                          S(1) + "-0|2|^Is|Tol::History::Plain::Activity|13",
                          S(2) + "-0|3|.Extra|7|6",
                          S(2) + "-0|3|.ID|00000002-0000-0000-0000-000000000000|12",
                          S(2) + "-0|2|.ID^PrimaryKey||0",
                          S(2) + "-0|3|.Name|job|13",
                          S(2) + "-0|3|.n|2|6",
                          S(2) + "-0|2|^Is|Other|13",
                      }));
    std::vector<Dml::ObjectPtr> found = ByKey(*filtered, *KeyOf(1));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(Same(found[0], *activity));
    // An update keeps to the rule: a new unindexed property gets no row.
    UnitPtr changed = With(KeyedObject(1, {{"Name", Str(u"job2")}, {"Extra", DW(8)}}), "Is", Str(kActivity));
    ASSERT_FALSE(Write(*filtered, [&](Dml::ObjectStoreTransaction& t) {
      return UpdateSync(t, *KeyOf(1), *Por::Util::CreatePackedDiff(*activity, *changed, F()));
    }));
    EXPECT_EQ(Rows()[1], S(1) + "-0|3|.Name|job2|13");
    EXPECT_EQ(Rows().size(), 9u);
    found = ByKey(*filtered, *KeyOf(1));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(Same(found[0], *changed));
  }
  auto plain_dir = std::make_shared<TempDir>();
  V1Store plain(plain_dir, "");
  ASSERT_FALSE(Create(plain, *activity));
  EXPECT_EQ(TupleRows(plain_dir->at("store.db3")).size(), 6u);
}

// An object without rows (its root is marked "Obscured") is stored once: a second create fails.
TEST_F(V1StoreTest, CreatingAnObjectTwiceFailsAlsoWithoutRows) {
  std::unique_ptr<V1Store> store = Open("");
  UnitPtr hidden = With(KeyedObject(1), "Obscured", Nil());
  ASSERT_FALSE(Create(*store, *hidden));
  EXPECT_TRUE(Rows().empty());
  const Common::Error again = Create(*store, *hidden);
  EXPECT_EQ(again.GetCode(), 0xFC0020u);
  EXPECT_EQ(Images().size(), 1u);
  std::vector<Dml::ObjectPtr> found = ByKey(*store, *KeyOf(1));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(Same(found[0], *hidden));
}

TEST_F(V1StoreTest, ReverseReportOrderReversesTheDelivery) {
  std::unique_ptr<V1Store> store = Open("");
  for (uint32_t n = 1; n <= 4; ++n) ASSERT_FALSE(Create(*store, *KeyedObject(n)));
  auto sorted = [] { return Comp({{"SortingOptions", Arr({SortKey("n", false)})}}); };
  EXPECT_EQ(Numbers(Read(*store, Request(Comp({{"n", Nil()}}), sorted()))), (std::vector<uint32_t>{1, 2, 3, 4}));
  UnitPtr reversed = sorted();
  Set(*reversed, "ReverseReportOrder", Bool(true));
  EXPECT_EQ(Numbers(Read(*store, Request(Comp({{"n", Nil()}}), std::move(reversed)))),
            (std::vector<uint32_t>{4, 3, 2, 1}));
}

// An empty diff rewrites the same image and reports the object as it was before and after.
TEST_F(V1StoreTest, AnEmptyDiffRewritesTheSameImage) {
  std::unique_ptr<V1Store> store = Open("");
  UnitPtr object = KeyedObject(1, {{"Name", Str(u"abc")}});
  ASSERT_FALSE(Create(*store, *object));
  const std::vector<std::string> images = Images();
  const std::vector<std::string> rows = Rows();
  auto result = std::make_shared<RecordingResult>();
  UnitPtr empty = Por::Util::CreatePackedDiff(*object, *object, F());
  ASSERT_TRUE(Por::Util::IsEmptyDiff(*empty));
  ASSERT_FALSE(Write(*store, [&](Dml::ObjectStoreTransaction& t) {
    return RunSync([&](Async::ActionHandler& h) { return t.UpdateObject(*KeyOf(1), *empty, result, h); });
  }));
  ASSERT_EQ(result->before.size(), 1u);
  ASSERT_EQ(result->after.size(), 1u);
  EXPECT_TRUE(Same(result->before[0], *object));
  EXPECT_TRUE(Same(result->after[0], *object));
  EXPECT_EQ(Images(), images);
  EXPECT_EQ(Rows(), rows);
}

// Two values of one trait whose row texts are equal (Doubles keep six digits there): removing one
// deletes one row, so the other value stays findable.
TEST_F(V1StoreTest, RemovingOneOfTwoEqualTraitRowsKeepsTheOther) {
  std::unique_ptr<V1Store> store = Open("");
  UnitPtr object = KeyedObject(1, {{"Name", With(With(Str(u"abc"), "t", Dbl(1.0000001)), "t", Dbl(1.0000002))}});
  ASSERT_FALSE(Create(*store, *object));
  const size_t rows = Rows().size();
  ASSERT_GE(rows, 2u);
  UnitPtr after = KeyedObject(1, {{"Name", With(Str(u"abc"), "t", Dbl(1.0000001))}});
  ASSERT_FALSE(Write(*store, [&](Dml::ObjectStoreTransaction& t) {
    return UpdateSync(t, *KeyOf(1), *Por::Util::CreatePackedDiff(*object, *after, F()));
  }));
  EXPECT_EQ(Rows().size(), rows - 1);
  size_t trait_rows = 0;
  for (const std::string& row : Rows()) trait_rows += row.find("|.Name^t|") != std::string::npos ? 1 : 0;
  EXPECT_EQ(trait_rows, 1u);
}

// A key change moves the rows and the image to the new id.
TEST_F(V1StoreTest, AKeyChangeMovesRowsAndImage) {
  std::unique_ptr<V1Store> store = Open("");
  UnitPtr object = KeyedObject(1, {{"Name", Str(u"abc")}});
  UnitPtr moved = KeyedObject(1, {{"Name", Str(u"abc")}});
  Set(*moved, "ID", KeyOf(9));
  ASSERT_FALSE(Create(*store, *object));
  ASSERT_FALSE(Write(*store, [&](Dml::ObjectStoreTransaction& t) {
    return UpdateSync(t, *KeyOf(1), *Por::Util::CreatePackedDiff(*object, *moved, F()));
  }));
  UnitPtr moved_key = KeyOf(9);
  const std::string id = Common::Guid::ToString(Dml::GetIdByKey(*moved_key));
  for (const std::string& row : Rows()) EXPECT_EQ(row.substr(0, 10), id.substr(0, 8) + "-0");
  ASSERT_EQ(Images().size(), 1u);
  EXPECT_EQ(Images()[0].substr(0, 36), id);
}

// An image that does not decode fails its own select by key; a read hands on the others and ends
// with the decoding error.
TEST_F(V1StoreTest, AnUndecodableImageFailsItsOwnReadOnly) {
  std::unique_ptr<V1Store> store = Open("");
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_FALSE(Create(*store, *KeyedObject(n)));
  RawFile(dir_->at("store.db3"))
      .Exec("UPDATE BusinessObjectImage SET ObjectImage = x'55FF' WHERE ObjectID = "
            "'" + IdText(2) + "'");
  Common::Error error;
  EXPECT_TRUE(ByKey(*store, *KeyOf(2), &error).empty());
  EXPECT_EQ(error.GetCode(), 0xFA0001u);
  EXPECT_EQ(ByKey(*store, *KeyOf(3)).size(), 1u);
  std::vector<uint32_t> numbers = Numbers(Read(*store, Request(Comp({{"n", Nil()}})), &error));
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(error.GetCode(), 0xFA0001u);
}

// Rows whose image is missing make the read fail as a whole.
TEST_F(V1StoreTest, ARowWithoutImageFailsTheRead) {
  std::unique_ptr<V1Store> store = Open("");
  for (uint32_t n = 1; n <= 2; ++n) ASSERT_FALSE(Create(*store, *KeyedObject(n)));
  RawFile(dir_->at("store.db3"))
      .Exec("DELETE FROM BusinessObjectImage WHERE ObjectID = '" + IdText(2) + "'");
  Common::Error error;
  EXPECT_TRUE(Read(*store, Request(Comp({{"n", With(DW(0), "Greater", DW(0))}})), &error).empty());
  EXPECT_EQ(Common::ToUtf8(error.GetText()), "DML: An object with ID 'multiple' cannot be found.");
  EXPECT_EQ(error.GetCode(), 0xFC001Bu);
}

// What the rows cannot decide is decided on the images: a pattern naming no value selects every
// object, Doubles (rows keep six digits) and arrays (rows keep Nil) are matched on the object; the
// window and the count apply to the matches.
TEST_F(V1StoreTest, PatternsTheRowsCannotDecideMatchTheImages) {
  for (const char* scheme : {"", "filteredv1://"}) {
    SCOPED_TRACE(scheme);
    dir_ = std::make_shared<TempDir>();
    std::unique_ptr<V1Store> store = Open(scheme);
    ASSERT_FALSE(Create(*store, *KeyedObject(1, {{"d", Dbl(1.0000001)}, {"List", Arr({DW(1)})}})));
    ASSERT_FALSE(Create(*store, *KeyedObject(2, {{"d", Dbl(1.0000002)}, {"List", Arr({DW(2)})}})));
    ASSERT_FALSE(Create(*store, *KeyedObject(3, {{"d", Dbl(1.0000002)}})));
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(*store);
    auto numbers = [&](UnitPtr pattern, UnitPtr options = nullptr) {
      Common::Error error;
      std::vector<uint32_t> found =
          Numbers(ReadSync(*transaction, Request(std::move(pattern), std::move(options)), false, &error));
      EXPECT_FALSE(error) << ErrorText(error);
      std::sort(found.begin(), found.end());
      return found;
    };
    auto count = [&](UnitPtr pattern) {
      std::vector<Dml::ObjectPtr> counted = ReadSync(*transaction, Request(std::move(pattern), CounterOptions()), true);
      return counted.size() == 1 ? Dml::ReportOptions::GetCounterValue(*counted[0]) : 0xFFFFFFFFu;
    };
    EXPECT_EQ(numbers(Comp({})), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(count(Comp({})), 3u);
    EXPECT_EQ(numbers(Comp({}), Comp({{"LimitOptions", DW(1)}, {"OffsetOptions", DW(2)}})).size(), 1u);
    EXPECT_EQ(numbers(Comp({{"d", Dbl(1.0000002)}})), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(numbers(Comp({{"d", With(Dbl(0), "Less", Dbl(1.00000015))}})), (std::vector<uint32_t>{1}));
    EXPECT_EQ(count(Comp({{"d", Dbl(1.0000002)}, {"n", DW(3)}})), 1u);
    EXPECT_EQ(numbers(Comp({{"List", Arr({DW(2)})}})), (std::vector<uint32_t>{2}));
    EXPECT_EQ(numbers(Comp({{"List", With(Arr({}), "ValueIncludedInArray", DW(1))}})), (std::vector<uint32_t>{1}));
    EXPECT_EQ(numbers(Comp({{"List", With(Arr({}), "ValueIncludedInArray", DW(1))}}),
                      Comp({{"OffsetOptions", DW(1)}})),
              std::vector<uint32_t>{});
  }
}

// A pattern the query cannot express fails with the request's texts.
TEST_F(V1StoreTest, RequestsWithABadQueryFail) {
  std::unique_ptr<V1Store> store = Open("");
  ASSERT_FALSE(Create(*store, *KeyedObject(1)));
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(*store);
  Common::Error error;
  for (bool count : {false, true}) {
    EXPECT_TRUE(ReadSync(*transaction, Request(Comp({{"n", With(DW(1), "Custom", Nil())}})), count, &error).empty());
    EXPECT_EQ(error.GetCode(), 0xFC0023u);
    EXPECT_FALSE(error.GetCause().IsEmpty());
  }
}

// After Commit the transaction takes nothing but a Rollback, which does nothing.
TEST_F(V1StoreTest, AnEndedTransactionTakesNothing) {
  std::unique_ptr<V1Store> store = Open("");
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(*store);
  ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(1)));
  ASSERT_FALSE(CommitSync(*transaction));
  const Common::Error late = CreateSync(*transaction, *KeyedObject(2));
  EXPECT_EQ(Common::ToUtf8(late.GetText()), "The store transaction has already ended.");
  EXPECT_EQ(late.GetCode(), 0xFC0001u);
  Common::Error error;
  ReadSync(*transaction, Request(Comp({{"n", Nil()}})), false, &error);
  EXPECT_EQ(error.GetCode(), 0xFC0001u);
  EXPECT_FALSE(RollbackSync(*transaction));
  EXPECT_EQ(CommitSync(*transaction).GetCode(), 0xFC0001u);
  transaction.reset();
  EXPECT_EQ(Numbers(Read(*store, Request(Comp({{"n", Nil()}})))), std::vector<uint32_t>{1});
}

// Draws of the purge, replacing the kernel's random bytes: each call takes the next byte queued.
class Draws {
 public:
  Draws() {
    Queue().clear();
    Count() = 0;
    Common::SetRandomSourceForTesting(&Draws::Source);
  }
  ~Draws() { Common::SetRandomSourceForTesting(nullptr); }
  void Push(std::initializer_list<uint8_t> bytes) { Queue().insert(Queue().end(), bytes); }
  size_t Taken() const { return Count(); }

 private:
  static std::deque<uint8_t>& Queue() {
    static std::deque<uint8_t> queue;
    return queue;
  }
  static size_t& Count() {
    static size_t count = 0;
    return count;
  }
  static ssize_t Source(void* buffer, size_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) {
      out[i] = Queue().empty() ? 0 : Queue().front();
      if (!Queue().empty()) Queue().pop_front();
    }
    ++Count();
    return static_cast<ssize_t>(length);
  }
};

class V1PurgeTest : public V1StoreTest {
 protected:
  // Two activities and another object written with every row: a filtered file as older versions
  // left it.
  void SetUp() override {
    Open("filteredv1://").reset();
    std::unique_ptr<V1Store> plain = Open("");
    for (uint32_t n = 1; n <= 2; ++n) {
      ASSERT_FALSE(Create(*plain, *With(KeyedObject(n, {{"Extra", DW(n)}}), "Is", Str(kActivity))));
    }
    ASSERT_FALSE(Create(*plain, *With(KeyedObject(3, {{"Extra", DW(3)}}), "Is", Str(u"Other"))));
  }

  // Objects by their count of rows under unindexed predicates.
  std::vector<std::string> Strays() {
    return RawFile(dir_->at("store.db3"))
        .Rows("SELECT substr(Subject, 1, 8), count(*) FROM BusinessObjects WHERE Predicate NOT IN (SELECT "
              "Predicate FROM IndexedPredicate) GROUP BY Subject ORDER BY Subject");
  }
  static void Touch(Dml::ObjectStore& store) { ASSERT_NE(BeginSync(store), nullptr); }
};

// Each transaction whose draw is 0 cleans one activity; the purge ends when nothing is left.
TEST_F(V1PurgeTest, EachZeroDrawCleansOneObjectUntilNoneIsLeft) {
  Draws draws;
  std::unique_ptr<V1Store> store = Open("filteredv1://");
  std::vector<std::string> before = {S(1) + "|3", S(2) + "|3", S(3) + "|3"};
  std::sort(before.begin(), before.end());
  ASSERT_EQ(Strays(), before);
  draws.Push({0, 3, 6, 9});
  Touch(*store);
  EXPECT_EQ(Strays().size(), 2u);
  EXPECT_NE(std::find(Strays().begin(), Strays().end(), S(3) + "|3"), Strays().end());
  Touch(*store);
  EXPECT_EQ(Strays(), std::vector<std::string>{S(3) + "|3"});
  Touch(*store);  // nothing left: the purge ends
  Touch(*store);
  EXPECT_EQ(draws.Taken(), 3u);
  // The objects read as before.
  EXPECT_EQ(ByKey(*store, *KeyOf(1)).size(), 1u);
}

// The first draw that is not 0 ends the purge for the store's life.
TEST_F(V1PurgeTest, TheFirstMissEndsThePurge) {
  Draws draws;
  std::unique_ptr<V1Store> store = Open("filteredv1://");
  draws.Push({0, 1});
  Touch(*store);
  Touch(*store);
  Touch(*store);
  EXPECT_EQ(draws.Taken(), 2u);
  EXPECT_EQ(Strays().size(), 2u);
  // A byte of 255 is drawn again: a draw of 0, 1 or 2 must be as likely as the others.
  std::unique_ptr<V1Store> reopened = Open("filteredv1://");
  draws.Push({255, 255, 3});
  Touch(*reopened);
  EXPECT_EQ(draws.Taken(), 5u);
  EXPECT_EQ(Strays(), std::vector<std::string>{S(3) + "|3"});
}

TEST_F(V1PurgeTest, PlainFilesNeverPurge) {
  Draws draws;
  std::unique_ptr<V1Store> store = Open("");
  for (int i = 0; i < 3; ++i) Touch(*store);
  EXPECT_EQ(draws.Taken(), 0u);
  EXPECT_EQ(Strays().size(), 3u);
}

}  // namespace
}  // namespace DmlTest
