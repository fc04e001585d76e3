// The version-2 object store: the store contract on both file schemes and across reopening, the
// transaction's own cases, and the registry kept in step with the file.
#include "dml/db/db_object_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/db/protocols_repository.h"
#include "dml/db/store_file_fixtures.h"
#include "dml/db/v2_store_fixtures.h"
#include "dml/db/write_cache_boost.h"
#include "dml/long_write_scope.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/stores/composite_store_type.h"
#include "dml/stores/store_conformance.h"
#include "por/unit_value.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/util/sort_keys.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"

namespace DmlTest {
namespace {

using namespace Por::Testing;

UnitPtr Diff(const Por::View::Unit& from, const Por::View::Unit& to) { return Por::Util::CreatePackedDiff(from, to, F()); }

INSTANTIATE_TEST_SUITE_P(
    V2Store, StoreConformance,
    testing::Values(StoreUnderTest{"SqliteV2",
                                   [](Por::Construction::UnitFactory& f) {
                                     return std::make_unique<V2FileStore>(f, u"sqlite-v2://", false);
                                   }},
                    StoreUnderTest{"LargeSqliteV2",
                                   [](Por::Construction::UnitFactory& f) {
                                     return std::make_unique<V2FileStore>(f, u"large-sqlite-v2://", false);
                                   }},
                    // Every transaction on a newly opened file: what one wrote, the next reads back.
                    StoreUnderTest{"SqliteV2Reopened",
                                   [](Por::Construction::UnitFactory& f) {
                                     return std::make_unique<V2FileStore>(f, u"sqlite-v2://", true);
                                   }},
                    StoreUnderTest{"LargeSqliteV2Reopened",
                                   [](Por::Construction::UnitFactory& f) {
                                     return std::make_unique<V2FileStore>(f, u"large-sqlite-v2://", true);
                                   }}),
    StoreName);

// The repository opens version-2 files for both schemes, and definitions make a composite over
// stores of the one file.
TEST(V2StoreType, TheRepositoryOpensBothSchemes) {
  TempDir dir;
  const Common::WString path = Common::FromUtf8(dir.at("sub/store.db3"));
  const Dml::Detail::StaticProtocolsRepository repository;
  for (const Common::WString scheme : {u"sqlite-v2://", u"large-sqlite-v2://"}) {
    std::unique_ptr<Dml::ObjectStoreType> type = repository.CreateStoreType(scheme + path);
    ASSERT_NE(dynamic_cast<Dml::DbObjectStoreType*>(type.get()), nullptr);
    EXPECT_NE(type->CreateStore(F(), NoPatterns(), ""), nullptr);
    type.reset();
    type = repository.CreateStoreType(scheme + path + u"#Feature=SplitHistory");
    ASSERT_NE(dynamic_cast<Dml::CompositeObjectStoreType*>(type.get()), nullptr);
    EXPECT_NE(type->CreateStore(F(), NoPatterns(), ""), nullptr);
  }
  const std::string version = RawFile(dir.at("sub/store.db3")).Rows("SELECT Value FROM Info WHERE Key = 'version'").at(0);
  EXPECT_EQ(version, "20000");  // the file keeps the schema it was made with
  EXPECT_EQ(RawFile(dir.at("sub/store.db3")).Rows("SELECT count(*) FROM sqlite_master WHERE name = 'HistoryNormTuple'"),
            std::vector<std::string>{"1"});
}

// Records what a write reports, as the objects themselves.
class Recording : public Dml::StoreModificationResult {
 public:
  void SetBefore(const Dml::ObjectPtr& object) override { calls.emplace_back("before", object); }
  void SetAfter(const Dml::ObjectPtr& object) override { calls.emplace_back("after", object); }
  std::vector<std::pair<std::string, Dml::ObjectPtr>> calls;
};

class V2StoreTest : public testing::Test {
 protected:
  V2StoreTest() : file_(F(), u"sqlite-v2://", false) {}

  Dml::ObjectStore& Store() { return file_; }
  std::unique_ptr<Dml::ObjectStoreTransaction> Begin() {
    Common::Error error;
    std::unique_ptr<Dml::ObjectStoreTransaction> t = BeginSync(file_, &error);
    EXPECT_FALSE(error) << ErrorText(error);
    return t;
  }
  Common::Error CreateAndCommit(const std::vector<Dml::ObjectPtr>& objects) {
    auto t = Begin();
    for (const Dml::ObjectPtr& object : objects) {
      if (Common::Error error = CreateSync(*t, *object)) return error;
    }
    return CommitSync(*t);
  }
  std::vector<Dml::ObjectPtr> ReadAll(const Dml::ReportSpecification& request) {
    auto t = Begin();
    std::vector<Dml::ObjectPtr> found = ReadSync(*t, request);
    EXPECT_FALSE(RollbackSync(*t));
    return found;
  }
  std::vector<Dml::ObjectPtr> ByKey(uint32_t n) {
    auto t = Begin();
    CollectingConsumer consumer;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return t->SelectObjectByKey(*KeyOf(n), consumer, h); }));
    return consumer.objects;
  }
  std::vector<std::string> Rows() {
    RawFile raw(file_.Path());
    std::vector<std::string> rows;
    for (const char* table : {"Subject", "Predicate", "NormTuple", "NumericTuple", "StringTuple", "IndexedPredicate",
                              "OrderedPredicate"}) {
      for (const std::string& row : raw.Rows(std::string("SELECT * FROM ") + table + " ORDER BY 1")) {
        rows.push_back(std::string(table) + ":" + row);
      }
    }
    return rows;
  }

  V2FileStore file_;
};

// An update whose values equal the stored ones but for a new stamp stores the stamp, as every store
// does.
TEST_F(V2StoreTest, AnUpdateThatChangesOnlyTheTimestampStoresIt) {
  UnitPtr stored = KeyedObject(1, {{"DmlTimeStamp", QW(1)}, {"v", DW(7)}});
  ASSERT_FALSE(CreateAndCommit({Copy(*stored)}));
  const std::vector<std::string> before = Rows();
  auto t = Begin();
  auto result = std::make_shared<Recording>();
  UnitPtr stamped = KeyedObject(1, {{"DmlTimeStamp", QW(2)}, {"v", DW(7)}});
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) {
    return t->UpdateObject(*KeyOf(1), *Diff(*stored, *stamped), result, h);
  }));
  ASSERT_EQ(result->calls.size(), 2u);
  EXPECT_EQ(result->calls[0].first, "before");
  EXPECT_TRUE(Por::Util::UnitsEqual(*result->calls[0].second, *stored));
  EXPECT_EQ(result->calls[1].first, "after");
  EXPECT_TRUE(Por::Util::UnitsEqual(*result->calls[1].second, *stamped));
  ASSERT_FALSE(CommitSync(*t));
  EXPECT_NE(Rows(), before);
  std::vector<Dml::ObjectPtr> read = ReadAll(Request(Comp({{"v", DW(7)}})));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(Por::Util::UnitsEqual(*read[0], *stamped));
}

TEST_F(V2StoreTest, ReadCountAnswersOneCounterAlsoWithoutAMatch) {
  ASSERT_FALSE(CreateAndCommit({KeyedObject(1, {{"kind", Str(u"odd")}}), KeyedObject(2, {{"kind", Str(u"even")}}),
                                KeyedObject(3, {{"kind", Str(u"odd")}})}));
  auto t = Begin();
  for (auto [kind, count] : {std::pair<const char16_t*, uint32_t>{u"odd", 2}, {u"none", 0}}) {
    std::vector<Dml::ObjectPtr> counters = ReadSync(*t, Request(Comp({{"kind", Str(kind)}}), CounterOptions()), true);
    ASSERT_EQ(counters.size(), 1u);
    EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*counters[0]), count);
    EXPECT_EQ(Dml::GetObjectId(*counters[0]), Dml::GetObjectId(*Comp({{"ID", With(GuidU([] {
                                                                        Common::Guid id;
                                                                        id.data1 = 0xC0;
                                                                        return id;
                                                                      }()),
                                                                      "PrimaryKey", Nil())}})));
  }
}

TEST_F(V2StoreTest, TheThreeRefusalsNameTheUnitAndTheirOwnSite) {
  ASSERT_FALSE(CreateAndCommit({KeyedObject(1)}));
  auto t = Begin();
  const Common::Error exists = CreateSync(*t, *KeyedObject(1, {{"v", DW(2)}}));
  const Common::Error not_updated = UpdateSync(*t, *KeyOf(9), *Diff(*KeyedObject(9), *KeyedObject(9, {{"v", DW(1)}})));
  const Common::Error not_deleted = RunSync([&](Async::ActionHandler& h) { return t->DeleteObject(*KeyOf(9), nullptr, h); });
  EXPECT_EQ(exists.GetCode(), Dml::ErrorCode::kObjectExists);
  EXPECT_EQ(not_updated.GetCode(), Dml::ErrorCode::kObjectNotFound);
  EXPECT_EQ(not_deleted.GetCode(), Dml::ErrorCode::kObjectNotFound);
  EXPECT_NE(exists.GetText().find(Por::Util::UnitToText(*KeyedObject(1, {{"v", DW(2)}}))), Common::WString::npos);
  EXPECT_NE(not_deleted.GetText().find(Por::Util::UnitToText(*KeyOf(9))), Common::WString::npos);
  const uint64_t tags[] = {exists.GetLineTag(), not_updated.GetLineTag(), not_deleted.GetLineTag()};
  for (uint64_t tag : tags) EXPECT_EQ(tag >> 32, Common::FileTag("dml/db/db_store_transaction.cpp"));
  EXPECT_NE(tags[0], tags[1]);
  EXPECT_NE(tags[1], tags[2]);
  EXPECT_NE(tags[0], tags[2]);
  // Nothing of the refused create was written, and the stored object is as it was.
  ASSERT_FALSE(CommitSync(*t));
  ASSERT_EQ(ByKey(1).size(), 1u);
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*ByKey(1)[0], *KeyedObject(1)));
}

TEST_F(V2StoreTest, AnAbandonedTransactionLeavesTheFileAsItWas) {
  ASSERT_FALSE(CreateAndCommit({KeyedObject(1, {{"kind", Str(u"odd")}}), KeyedObject(2)}));
  const std::vector<std::string> before = Rows();
  {
    auto t = Begin();
    ASSERT_FALSE(CreateSync(*t, *KeyedObject(3, {{"novel", Str(u"x")}})));
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return t->DeleteObject(*KeyOf(1), nullptr, h); }));
    ASSERT_FALSE(UpdateSync(*t, *KeyOf(2), *Diff(*KeyedObject(2), *KeyedObject(2, {{"w", DW(1)}}))));
    ASSERT_EQ(ReadSync(*t, Request(Comp({{"novel", Str(u"x")}}))).size(), 1u);
  }
  EXPECT_EQ(Rows(), before);
  // The registry went back too: the object can be made again, and the deleted one is there.
  ASSERT_FALSE(CreateAndCommit({KeyedObject(3, {{"novel", Str(u"x")}})}));
  EXPECT_EQ(ByKey(1).size(), 1u);
  EXPECT_EQ(ReadAll(Request(Comp({{"novel", Str(u"x")}}))).size(), 1u);
}

TEST_F(V2StoreTest, AfterCommitOrRollbackTheTransactionAcceptsNothing) {
  for (bool commit : {true, false}) {
    auto t = Begin();
    ASSERT_FALSE(CreateSync(*t, *KeyedObject(commit ? 1 : 2)));
    ASSERT_FALSE(commit ? CommitSync(*t) : RollbackSync(*t));
    // A Rollback after the end succeeds and touches nothing; every other call is refused.
    EXPECT_FALSE(RollbackSync(*t));
    EXPECT_EQ(CommitSync(*t).GetCode(), Dml::ErrorCode::kGeneral);
    EXPECT_EQ(CreateSync(*t, *KeyedObject(5)).GetCode(), Dml::ErrorCode::kGeneral);
    Common::Error error;
    ReadSync(*t, Request(Comp({})), false, &error);
    EXPECT_EQ(error.GetCode(), Dml::ErrorCode::kGeneral);
  }
  EXPECT_EQ(ByKey(1).size(), 1u);
  EXPECT_TRUE(ByKey(2).empty());
}

TEST_F(V2StoreTest, TwoStoresOfOneFileKeepTheirObjectsApart) {
  std::unique_ptr<Dml::ObjectStore> a = file_.Type().CreateStore(F(), NoPatterns(), "A");
  std::unique_ptr<Dml::ObjectStore> b = file_.Type().CreateStore(F(), NoPatterns(), "B");
  for (auto [store, n] : {std::pair<Dml::ObjectStore*, uint32_t>{a.get(), 1}, {b.get(), 2}}) {
    auto t = BeginSync(*store);
    ASSERT_FALSE(CreateSync(*t, *KeyedObject(n, {{"kind", Str(u"same")}})));
    ASSERT_FALSE(CommitSync(*t));
  }
  for (auto [store, n] : {std::pair<Dml::ObjectStore*, uint32_t>{a.get(), 1}, {b.get(), 2}}) {
    auto t = BeginSync(*store);
    std::vector<Dml::ObjectPtr> found = ReadSync(*t, Request(Comp({{"kind", Str(u"same")}})));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *found[0])), n);
  }
  EXPECT_TRUE(ReadAll(Request(Comp({}))).empty());
}

// Searchable arrays of composites become arrays of scalars and back; each state reads back equal,
// also from the reopened file.
TEST_F(V2StoreTest, SearchableArraysChangeShapeAndReadBackAfterReopening) {
  auto searchable = [](UnitPtr array) { return With(std::move(array), "Searchable", Nil()); };
  const std::vector<UnitPtr> states = [&] {
    std::vector<UnitPtr> s;
    s.push_back(KeyedObject(1, {{"items", searchable(Arr({Comp({{"a", DW(1)}}), Comp({{"a", DW(2)}, {"b", Str(u"x")}})}))}}));
    s.push_back(KeyedObject(1, {{"items", searchable(Arr({DW(1), DW(2), DW(5)}))}}));
    s.push_back(KeyedObject(1, {{"items", searchable(Arr({Comp({{"a", DW(3)}})}))}}));
    s.push_back(KeyedObject(1, {{"items", searchable(Arr({}))}}));
    return s;
  }();
  ASSERT_FALSE(CreateAndCommit({Copy(*states[0])}));
  for (size_t i = 1; i < states.size(); ++i) {
    auto t = Begin();
    ASSERT_FALSE(UpdateSync(*t, *KeyOf(1), *Diff(*states[i - 1], *states[i])));
    ASSERT_FALSE(CommitSync(*t));
    t.reset();
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<Dml::ObjectPtr> found = ByKey(1);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*found[0], *states[i]))
          << "state " << i << " pass " << pass << "\n" << Common::ToUtf8(Por::Util::UnitToText(*found[0]));
      file_.Reopen();
    }
  }
}

// A value that replaces the one row of its path is rewritten where it stands: the rows keep their
// ids, and a one-property commit writes a few pages to the log, not the pages of a deleted and a
// new row with their index entries.
TEST_F(V2StoreTest, AOneValueUpdateRewritesItsRowsInPlace) {
  std::vector<Dml::ObjectPtr> objects;
  for (uint32_t n = 1; n <= 300; ++n) objects.push_back(KeyedObject(n, {{"v", DW(n)}, {"Name", Str(u"n")}, {"w", DW(1)}}));
  ASSERT_FALSE(CreateAndCommit(objects));
  const char* rows_sql[] = {"SELECT rowid, Subject, Predicate FROM NormTuple ORDER BY rowid",
                            "SELECT rowid, Subject, Predicate FROM NumericTuple ORDER BY rowid"};
  std::vector<std::string> before[2];
  for (int i = 0; i < 2; ++i) before[i] = RawFile(file_.Path()).Rows(rows_sql[i]);
  sqlite3* handle = file_.NativeHandle();
  const auto commit_frames = [&](const std::initializer_list<Por::Testing::Prop>& from,
                                 const std::initializer_list<Por::Testing::Prop>& to) {
    int log = -1, copied = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &copied), SQLITE_OK);
    auto t = Begin();
    EXPECT_FALSE(UpdateSync(*t, *KeyOf(150), *Diff(*KeyedObject(150, from), *KeyedObject(150, to))));
    EXPECT_FALSE(CommitSync(*t));
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied), SQLITE_OK);
    return log;
  };
  // A plain value lives in one table page; an indexed one in that page, its index row's page and
  // the pages of that row's three index entries.
  EXPECT_LE(commit_frames({{"v", DW(150)}, {"Name", Str(u"n")}, {"w", DW(1)}},
                          {{"v", DW(7)}, {"Name", Str(u"n")}, {"w", DW(1)}}), 1);
  EXPECT_LE(commit_frames({{"v", DW(7)}, {"Name", Str(u"n")}, {"w", DW(1)}},
                          {{"v", DW(7)}, {"Name", Str(u"m")}, {"w", DW(1)}}), 7);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(RawFile(file_.Path()).Rows(rows_sql[i]), before[i]) << rows_sql[i];
  std::vector<Dml::ObjectPtr> found = ByKey(150);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*found[0], *KeyedObject(150, {{"v", DW(7)}, {"Name", Str(u"m")}, {"w", DW(1)}})));
  EXPECT_EQ(ReadAll(Request(Comp({{"Name", Str(u"m")}}))).size(), 1u);
  EXPECT_EQ(ReadAll(Request(Comp({{"Name", Str(u"n")}}))).size(), 299u);
}

// The connection's "PRAGMA cache_size" as SQLite answers it.
std::string CacheSize(V2FileStore& file) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(file.NativeHandle(), "PRAGMA cache_size", -1, &statement, nullptr), SQLITE_OK);
  std::string value = sqlite3_step(statement) == SQLITE_ROW ? std::to_string(sqlite3_column_int64(statement, 0)) : "";
  sqlite3_finalize(statement);
  return value;
}

// The first page of a read sorted by an integer key that its pattern leaves open (a long delete's
// first page, which has no bound yet) rebuilds that page, its ties and the objects without such a
// key, not every match; the page is the one a sort of every match gives. A pattern that admits
// every object (a delete of everything) does so when every object holds the key, and otherwise
// still gives that page.
TEST(V2StorePages, AnOpenFirstPageRebuildsItsPageNotEveryMatch) {
  for (const bool all_stamped : {false, true}) {
    ForwardingFactory counting;
    V2FileStore file(counting, u"sqlite-v2://", false);
    std::vector<Dml::ObjectPtr> objects;
    for (uint32_t n = 1; n <= 400; ++n) {
      // Stamps fall as n grows, two objects a stamp; unless all are stamped, 397-399 have none and
      // 400 a DWord.
      UnitPtr object = n > 396 && !all_stamped
                           ? KeyedObject(n, {{"kind", Str(u"x")}})
                           : KeyedObject(n, {{"kind", Str(u"x")}, {"DmlTimeStamp", SQW(1000 - n / 2)}});
      if (n == 400 && !all_stamped) Set(*object, "DmlTimeStamp", DW(5));
      objects.push_back(Copy(*object));
    }
    {
      auto t = BeginSync(file);
      for (const Dml::ObjectPtr& object : objects) ASSERT_FALSE(CreateSync(*t, *object));
      ASSERT_FALSE(CommitSync(*t));
    }
    const std::vector<Por::Util::SortingSpec> keys{{u".DmlTimeStamp", false, Por::Type::kSQWord}};
    std::sort(objects.begin(), objects.end(), [&](const Dml::ObjectPtr& a, const Dml::ObjectPtr& b) {
      const int order = Por::Util::CompareByKeys(*a, *b, keys);
      return order != 0 ? order < 0 : Dml::GetObjectId(*a) < Dml::GetObjectId(*b);
    });
    auto t = BeginSync(file);
    for (const bool everything : {false, true}) {
      for (const uint32_t limit : {1u, 5u, 9u}) {
        SCOPED_TRACE(std::string(all_stamped ? "all stamped" : "some unstamped") +
                     (everything ? ", empty pattern, limit " : ", limit ") + std::to_string(limit));
        counting.composites = 0;
        std::vector<Dml::ObjectPtr> page =
            ReadSync(*t, Request(everything ? Comp({}) : Comp({{"kind", Str(u"x")}}),
                                 Comp({{"SortingOptions", Arr({Comp({{"DmlTimeStamp", SQW(0)}})})},
                                       {"LimitOptions", DW(limit)}})));
        if (all_stamped || !everything) {
          EXPECT_LT(counting.composites, 40u);
        }
        ASSERT_EQ(page.size(), limit);
        for (uint32_t i = 0; i < limit; ++i) EXPECT_TRUE(Por::Util::UnitsEqual(*page[i], *objects[i])) << i;
      }
    }
    EXPECT_FALSE(RollbackSync(*t));
  }
}

// A delete or an update of an object the transaction's last read delivered takes the stored image
// from that read (nothing is rebuilt) and reports it as before; after a write of the object the
// next write reads what that one stored.
TEST(V2StorePages, WritesAfterAReadReportTheStoredImageWithoutRebuildingIt) {
  ForwardingFactory counting;
  V2FileStore file(counting, u"sqlite-v2://", false);
  {
    auto t = BeginSync(file);
    for (uint32_t n = 1; n <= 4; ++n) ASSERT_FALSE(CreateSync(*t, *KeyedObject(n, {{"kind", Str(u"x")}})));
    ASSERT_FALSE(CommitSync(*t));
  }
  auto t = BeginSync(file);
  const std::vector<Dml::ObjectPtr> read =
      ReadSync(*t, Request(Comp({{"kind", Str(u"x")}}), Comp({{"LimitOptions", DW(10)}})));
  ASSERT_EQ(read.size(), 4u);
  auto before = [&](const std::function<Common::Error(const Dml::ModificationResultPtr&)>& write) {
    auto result = std::make_shared<Recording>();
    counting.composites = 0;
    EXPECT_FALSE(write(result));
    EXPECT_EQ(result->calls.size(), 2u);
    return std::make_pair(result->calls.empty() ? nullptr : result->calls[0].second, counting.composites.load());
  };
  auto remove = [&](uint32_t n) {
    return before([&, n](const Dml::ModificationResultPtr& r) {
      return RunSync([&](Async::ActionHandler& h) { return t->DeleteObject(*KeyOf(n), r, h); });
    });
  };
  auto change = [&](uint32_t n, const char16_t* kind) {
    return before([&, n, kind](const Dml::ModificationResultPtr& r) {
      return RunSync([&](Async::ActionHandler& h) {
        return t->UpdateObject(*KeyOf(n), *Diff(*KeyedObject(n, {{"kind", Str(u"x")}}),
                                                *KeyedObject(n, {{"kind", Str(kind)}})), r, h);
      });
    });
  };
  for (size_t i = 0; i < 2; ++i) {
    const auto [image, rebuilt] = remove(Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *read[i])));
    EXPECT_EQ(image, read[i]);
    EXPECT_EQ(rebuilt, 0u);
  }
  const uint32_t third = Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *read[2]));
  EXPECT_EQ(change(third, u"y").first, read[2]);
  // The update took the read's image out: its delete reads the updated object.
  const auto [updated, rebuilt] = remove(third);
  ASSERT_NE(updated, nullptr);
  EXPECT_GT(rebuilt, 0u);
  EXPECT_TRUE(Por::Util::UnitsEqual(*updated, *KeyedObject(third, {{"kind", Str(u"y")}})));
  ASSERT_FALSE(CommitSync(*t));
  auto after = BeginSync(file);
  EXPECT_EQ(ReadSync(*after, Request(Comp({{"kind", Str(u"x")}}))).size(), 1u);
  EXPECT_FALSE(RollbackSync(*after));
}

// A transaction that writes many objects widens the page cache of the file's connection from its
// write numbered WriteCacheBoost::kWrites until it ends, however it ends; a cache as large already
// stays as it is.
TEST(V2StoreCache, ALargeWriteTransactionWidensThePageCacheUntilItEnds) {
  const struct {
    const char16_t* scheme;
    std::string configured, widened;
  } cases[] = {{u"sqlite-v2://", "-2000", std::to_string(-Dml::WriteCacheBoost::kCacheKiB)},
               {u"large-sqlite-v2://", "1000000", "1000000"}};
  for (const auto& c : cases) {
    V2FileStore file(F(), c.scheme, false);
    const auto cache_size = [&] { return CacheSize(file); };
    uint32_t n = 0;
    for (const char* ending : {"commit", "rollback", "destroy"}) {
      SCOPED_TRACE(Common::ToUtf8(c.scheme) + ending);
      std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(file);
      ASSERT_NE(transaction, nullptr);
      for (uint32_t i = 1; i < Dml::WriteCacheBoost::kWrites; ++i) ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(++n)));
      EXPECT_EQ(cache_size(), c.configured);
      ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(++n)));
      EXPECT_EQ(cache_size(), c.widened);
      if (std::string(ending) == "commit") {
        ASSERT_FALSE(CommitSync(*transaction));
      }
      if (std::string(ending) == "rollback") {
        ASSERT_FALSE(RollbackSync(*transaction));
      }
      transaction.reset();
      EXPECT_EQ(cache_size(), c.configured);
    }
  }
}

// A query that first uses a predicate fills its index rows (one per object holding it) in a widened
// cache, kept until its transaction ends; a query of indexed predicates alone leaves the cache as it is.
TEST(V2StoreCache, AQueryThatFillsIndexRowsWidensThePageCacheUntilItsTransactionEnds) {
  V2FileStore file(F(), u"sqlite-v2://", false);
  {
    auto t = BeginSync(file);
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_FALSE(CreateSync(*t, *KeyedObject(n, {{"kind", Str(u"x")}})));
    ASSERT_FALSE(CommitSync(*t));
  }
  for (const bool fills : {true, false}) {
    SCOPED_TRACE(fills ? "fills" : "indexed");
    auto t = BeginSync(file);
    EXPECT_EQ(ReadSync(*t, Request(Comp({{"kind", Str(u"x")}}))).size(), 3u);
    EXPECT_EQ(CacheSize(file), fills ? std::to_string(-Dml::WriteCacheBoost::kCacheKiB) : "-2000");
    ASSERT_FALSE(CommitSync(*t));
    EXPECT_EQ(CacheSize(file), "-2000");
  }
}

// Inside a LongWriteScope the widened cache outlives the transaction that widened it, however the
// transactions end, and later transactions find it widened (a later widening keeps the size to put
// back); the first transaction of the store that ends outside every scope puts the configured size back.
TEST(V2StoreCache, ALongWriteScopeKeepsTheWidenedCacheUntilATransactionEndsOutsideIt) {
  V2FileStore file(F(), u"sqlite-v2://", false);
  const auto cache_size = [&] { return CacheSize(file); };
  const std::string widened = std::to_string(-Dml::WriteCacheBoost::kCacheKiB);
  uint32_t n = 0;
  const auto transaction = [&](uint32_t writes, bool commit) {
    std::unique_ptr<Dml::ObjectStoreTransaction> t = BeginSync(file);
    ASSERT_NE(t, nullptr);
    for (uint32_t i = 0; i < writes; ++i) ASSERT_FALSE(CreateSync(*t, *KeyedObject(++n)));
    if (commit) {
      ASSERT_FALSE(CommitSync(*t));
    } else {
      ASSERT_FALSE(RollbackSync(*t));
    }
  };
  {
    Dml::LongWriteScope scope;
    transaction(Dml::WriteCacheBoost::kWrites, true);
    EXPECT_EQ(cache_size(), widened);
    transaction(0, false);
    EXPECT_EQ(cache_size(), widened);
    transaction(Dml::WriteCacheBoost::kWrites + 1, false);
    EXPECT_EQ(cache_size(), widened);
  }
  transaction(1, true);
  EXPECT_EQ(cache_size(), "-2000");
}

}  // namespace
}  // namespace DmlTest
