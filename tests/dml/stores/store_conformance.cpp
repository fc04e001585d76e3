#include "dml/stores/store_conformance.h"

#include <algorithm>
#include <map>

#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/object_key.h"
#include "dml/stores/store_reads.h"
#include "por/unit_value.h"
#include "por/util/arrays.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/util/patterns.h"
#include "por/util/sort_keys.h"
#include "por/util/unit_compare.h"

namespace DmlTest {

using namespace Por::Testing;

namespace {

// Records what a write reports: "before"/"after" with the object's "n" (or "-" for none).
class RecordingResult : public Dml::StoreModificationResult {
 public:
  void SetBefore(const Dml::ObjectPtr& before) override { Note("before", before); }
  void SetAfter(const Dml::ObjectPtr& after) override { Note("after", after); }
  std::vector<std::string> log;
  std::vector<Dml::ObjectPtr> objects;

 private:
  void Note(const char* what, const Dml::ObjectPtr& object) {
    log.push_back(std::string(what) + (object != nullptr ? " " + std::to_string(StoreConformance_N(*object)) : " -"));
    objects.push_back(object);
  }
  static uint32_t StoreConformance_N(const Por::View::Unit& object) {
    const Por::View::Unit* n = Por::Util::FindUnitByPath(u".n", object);
    return n != nullptr ? Por::Util::GetUnitValue<uint32_t>(*n) : 0;
  }
};

bool SameObjects(const std::vector<Dml::ObjectPtr>& a, const std::vector<Dml::ObjectPtr>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Dml::ObjectPtr& x, const Dml::ObjectPtr& y) {
    return x != nullptr && y != nullptr && Dml::EqualIgnoringTimestamp(*x, *y);
  });
}

UnitPtr Patch(const Por::View::Unit& from, const Por::View::Unit& to) {
  return Por::Util::CreatePackedDiff(from, to, F());
}

}  // namespace

void StoreConformance::SetUp() {
  store_ = GetParam().make(F());
  ASSERT_NE(store_, nullptr);
}

std::unique_ptr<Dml::ObjectStoreTransaction> StoreConformance::Begin() {
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  Common::Error error = RunSync([&](Async::ActionHandler& h) { return store_->BeginTransaction(transaction, h); });
  EXPECT_FALSE(error) << Common::ErrorToWText(error).size();
  EXPECT_NE(transaction, nullptr);
  return transaction;
}

Common::Error StoreConformance::Create(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& object,
                                       Dml::ModificationResultPtr result) {
  return RunSync([&](Async::ActionHandler& h) { return transaction.CreateObject(object, result, h); });
}

Common::Error StoreConformance::Update(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& key,
                                       const Por::View::Unit& patch, Dml::ModificationResultPtr result) {
  return RunSync([&](Async::ActionHandler& h) { return transaction.UpdateObject(key, patch, result, h); });
}

Common::Error StoreConformance::Delete(Dml::ObjectStoreTransaction& transaction, const Por::View::Unit& key,
                                       Dml::ModificationResultPtr result) {
  return RunSync([&](Async::ActionHandler& h) { return transaction.DeleteObject(key, result, h); });
}

Common::Error StoreConformance::Commit(Dml::ObjectStoreTransaction& transaction) {
  return RunSync([&](Async::ActionHandler& h) { return transaction.Commit(h); });
}

Common::Error StoreConformance::Rollback(Dml::ObjectStoreTransaction& transaction) {
  return RunSync([&](Async::ActionHandler& h) { return transaction.Rollback(h); });
}

Common::Error StoreConformance::CommitWrites(
    const std::vector<std::function<Common::Error(Dml::ObjectStoreTransaction&)>>& writes) {
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin();
  if (transaction == nullptr) return Common::Error::Create(0x1, 0xFC0001);
  for (const auto& write : writes) {
    if (Common::Error error = write(*transaction)) {
      EXPECT_FALSE(Rollback(*transaction));
      return error;
    }
  }
  return Commit(*transaction);
}

void StoreConformance::Seed(std::vector<UnitPtr> objects) {
  std::vector<std::function<Common::Error(Dml::ObjectStoreTransaction&)>> writes;
  for (const UnitPtr& object : objects) {
    writes.push_back([&object](Dml::ObjectStoreTransaction& t) { return Create(t, *object); });
  }
  ASSERT_FALSE(CommitWrites(writes));
}

std::vector<Dml::ObjectPtr> StoreConformance::ReadIn(Dml::ObjectStoreTransaction& transaction,
                                                     const Dml::ReportSpecification& request) {
  CollectingConsumer direct;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::ReadBySpecification(transaction, request, direct, h); }));
  std::unique_ptr<Dml::ObjectIterator> iterator;
  CollectingConsumer iterated;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction.BeginIteration(request, iterator, h); }));
  if (iterator != nullptr) {
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::ConsumeIterator(*iterator, iterated, h); }));
  }
  EXPECT_TRUE(SameObjects(direct.objects, iterated.objects)) << "read and iteration differ";
  return direct.objects;
}

std::vector<Dml::ObjectPtr> StoreConformance::Read(const Dml::ReportSpecification& request) {
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin();
  if (transaction == nullptr) return {};
  std::vector<Dml::ObjectPtr> objects = ReadIn(*transaction, request);
  EXPECT_FALSE(Rollback(*transaction));
  return objects;
}

UnitPtr StoreConformance::Everything() const {
  return GetParam().tuple_queries ? Comp({{"n", Nil()}}) : Comp({});
}

void StoreConformance::CheckWritesRollBackAndCommit(const std::function<void(Dml::ObjectStoreTransaction&)>& write,
                                                    const std::function<void(const Reader&)>& written,
                                                    const std::function<void()>& seeded) {
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin();
  ASSERT_NE(transaction, nullptr);
  write(*transaction);
  written([&](const Dml::ReportSpecification& request) { return ReadIn(*transaction, request); });
  EXPECT_FALSE(Rollback(*transaction));
  transaction.reset();
  seeded();

  transaction = Begin();
  ASSERT_NE(transaction, nullptr);
  write(*transaction);
  transaction.reset();  // abandoned
  seeded();

  transaction = Begin();
  ASSERT_NE(transaction, nullptr);
  write(*transaction);
  EXPECT_FALSE(Commit(*transaction));
  transaction.reset();
  written([&](const Dml::ReportSpecification& request) { return Read(request); });
}

std::vector<uint32_t> StoreConformance::Numbers(const std::vector<Dml::ObjectPtr>& objects) {
  std::vector<uint32_t> numbers;
  for (const Dml::ObjectPtr& object : objects) {
    numbers.push_back(Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *object)));
  }
  return numbers;
}

namespace {

std::vector<uint32_t> Sorted(std::vector<uint32_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Five objects n = 1..5 with "kind" "odd" or "even".
std::vector<UnitPtr> FiveObjects() {
  std::vector<UnitPtr> objects;
  for (uint32_t n = 1; n <= 5; ++n) {
    objects.push_back(KeyedObject(n, {{"kind", Str(n % 2 != 0 ? u"odd" : u"even")}}));
  }
  return objects;
}

template <class... U>
std::vector<UnitPtr> List(U... units) {
  std::vector<UnitPtr> list;
  (list.push_back(std::move(units)), ...);
  return list;
}

UnitPtr KeyPattern(uint32_t n) { return With(KeyOf(n), "ObjectID", Nil()); }

// The numbers 1..5 in the GUID order of the ids of KeyedObject(n).
std::vector<uint32_t> FiveInIdOrder() {
  std::vector<uint32_t> numbers = {1, 2, 3, 4, 5};
  std::sort(numbers.begin(), numbers.end(), [](uint32_t a, uint32_t b) {
    return Common::GuidTemplate::Compare(Dml::GetObjectId(*KeyedObject(a)), Dml::GetObjectId(*KeyedObject(b)));
  });
  return numbers;
}

}  // namespace

TEST_P(StoreConformance, CreateThenSelectByKey) {
  Seed(FiveObjects());
  std::vector<Dml::ObjectPtr> found = Read(Request(KeyPattern(3)));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*found[0], *KeyedObject(3, {{"kind", Str(u"odd")}})));

  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin();
  CollectingConsumer consumer;
  UnitPtr missing = KeyOf(99);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->SelectObjectByKey(*missing, consumer, h); }));
  EXPECT_TRUE(consumer.objects.empty());
  EXPECT_FALSE(Rollback(*transaction));
}

TEST_P(StoreConformance, CreateOfAnExistingObjectFails) {
  Seed(List(KeyedObject(1, {{"v", DW(1)}})));
  UnitPtr again = KeyedObject(1, {{"v", DW(2)}});
  Common::Error error = CommitWrites({[&](Dml::ObjectStoreTransaction& t) { return Create(t, *again); }});
  EXPECT_TRUE(Dml::Errors::IsObjectExists(error));
  std::vector<Dml::ObjectPtr> found = Read(Request(KeyPattern(1)));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*found[0], *KeyedObject(1, {{"v", DW(1)}})));
}

TEST_P(StoreConformance, WritesReportBeforeAndAfter) {
  UnitPtr original = KeyedObject(7, {{"v", DW(1)}});
  UnitPtr changed = KeyedObject(7, {{"v", DW(2)}});
  UnitPtr patch = Patch(*original, *changed);
  UnitPtr key = KeyOf(7);
  auto created = std::make_shared<RecordingResult>();
  auto updated = std::make_shared<RecordingResult>();
  auto deleted = std::make_shared<RecordingResult>();
  ASSERT_FALSE(CommitWrites({[&](Dml::ObjectStoreTransaction& t) { return Create(t, *original, created); }}));
  ASSERT_FALSE(CommitWrites({[&](Dml::ObjectStoreTransaction& t) { return Update(t, *key, *patch, updated); }}));
  ASSERT_FALSE(CommitWrites({[&](Dml::ObjectStoreTransaction& t) { return Delete(t, *key, deleted); }}));

  // A creation: no before (or an empty one), then the new object.
  created->log.erase(std::remove(created->log.begin(), created->log.end(), "before -"), created->log.end());
  EXPECT_EQ(created->log, std::vector<std::string>{"after 7"});
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*created->objects.back(), *original));
  EXPECT_EQ(updated->log, (std::vector<std::string>{"before 7", "after 7"}));
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*updated->objects[0], *original));
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*updated->objects[1], *changed));
  // A deletion: the old object, then no after (or an empty one).
  deleted->log.erase(std::remove(deleted->log.begin(), deleted->log.end(), "after -"), deleted->log.end());
  EXPECT_EQ(deleted->log, std::vector<std::string>{"before 7"});
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*deleted->objects[0], *changed));
}

TEST_P(StoreConformance, UpdateAndDeleteChangeWhatIsRead) {
  Seed(FiveObjects());
  UnitPtr key2 = KeyOf(2);
  UnitPtr key4 = KeyOf(4);
  UnitPtr old2 = KeyedObject(2, {{"kind", Str(u"even")}});
  UnitPtr new2 = KeyedObject(2, {{"kind", Str(u"odd")}});
  UnitPtr patch = Patch(*old2, *new2);
  ASSERT_FALSE(CommitWrites({[&](Dml::ObjectStoreTransaction& t) { return Update(t, *key2, *patch); },
                             [&](Dml::ObjectStoreTransaction& t) { return Delete(t, *key4); }}));
  EXPECT_EQ(Sorted(Numbers(Read(Request(Comp({{"kind", Str(u"odd")}}))))), (std::vector<uint32_t>{1, 2, 3, 5}));
  EXPECT_TRUE(Numbers(Read(Request(Comp({{"kind", Str(u"even")}})))).empty());
  EXPECT_TRUE(Read(Request(KeyPattern(4))).empty());
}

TEST_P(StoreConformance, UpdateOrDeleteOfAMissingObjectFails) {
  Seed(List(KeyedObject(1)));
  UnitPtr key = KeyOf(2);
  UnitPtr patch = Patch(*KeyedObject(2), *KeyedObject(2, {{"v", DW(1)}}));
  EXPECT_TRUE(Dml::Errors::IsObjectNotFound(
      CommitWrites({[&](Dml::ObjectStoreTransaction& t) { return Update(t, *key, *patch); }})));
  EXPECT_TRUE(Dml::Errors::IsObjectNotFound(CommitWrites({[&](Dml::ObjectStoreTransaction& t) { return Delete(t, *key); }})));
  EXPECT_EQ(Numbers(Read(Request(Everything()))), std::vector<uint32_t>{1});
}

TEST_P(StoreConformance, ReadByPatternLeavesOutListedIds) {
  Seed(FiveObjects());
  EXPECT_EQ(Sorted(Numbers(Read(Request(Comp({{"kind", Str(u"odd")}}))))), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(Sorted(Numbers(Read(Request(Everything())))), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  Dml::ReportSpecification request = Request(Comp({{"kind", Str(u"odd")}}));
  auto ids = std::make_shared<Dml::ReportSpecification::KeySet>();
  ids->insert(Dml::GetObjectId(*KeyedObject(3)));
  request.AddKeys(ids);
  EXPECT_EQ(Sorted(Numbers(Read(request))), (std::vector<uint32_t>{1, 5}));
  // A count leaves them out as well, also where every object is counted.
  for (const bool odd : {true, false}) {
    const uint32_t expected = odd ? 2u : 4u;
    Dml::ReportSpecification counting =
        Request(odd ? Comp({{"kind", Str(u"odd")}}) : Everything(), CounterOptions());
    counting.AddKeys(ids);
    std::vector<Dml::ObjectPtr> counted = Read(counting);
    ASSERT_EQ(counted.size(), 1u);
    EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*counted[0]), expected);
  }
}

// "Not" alone names no value a query could select by: every object is read and matched.
TEST_P(StoreConformance, APatternOfNotAloneReadsWhatItAdmits) {
  if (GetParam().tuple_queries) return;  // such a pattern selects nothing there
  Seed(FiveObjects());
  auto not_odd = [] { return With(Comp({}), "Not", Comp({{"kind", Str(u"odd")}})); };
  EXPECT_EQ(Sorted(Numbers(Read(Request(not_odd())))), (std::vector<uint32_t>{2, 4}));
  UnitPtr paged = Comp({{"SortingOptions", Arr({SortKey("n", true)})}, {"LimitOptions", DW(1)}});
  EXPECT_EQ(Numbers(Read(Request(not_odd(), std::move(paged)))), (std::vector<uint32_t>{4}));
  std::vector<Dml::ObjectPtr> counted = Read(Request(not_odd(), CounterOptions()));
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*counted[0]), 2u);
  // Beside a value, "Not" still narrows the query.
  UnitPtr odd_not_three = With(Comp({{"kind", Str(u"odd")}}), "Not", Comp({{"n", DW(3)}}));
  EXPECT_EQ(Sorted(Numbers(Read(Request(std::move(odd_not_three))))), (std::vector<uint32_t>{1, 5}));
}

TEST_P(StoreConformance, CountAnswersOneCounterObject) {
  std::vector<Dml::ObjectPtr> empty = Read(Request(Comp({}), CounterOptions()));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*empty[0]), 0u);
  Seed(FiveObjects());
  std::vector<Dml::ObjectPtr> counted = Read(Request(Comp({{"kind", Str(u"odd")}}), CounterOptions()));
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*counted[0]), 3u);
  UnitPtr options = CounterOptions();
  EXPECT_TRUE(Dml::HasObjectKey(*counted[0]));
  EXPECT_TRUE(Por::Util::UnitsEqual(Dml::GetObjectKey(*counted[0]),
                                    Dml::GetObjectKey(Dml::ReportOptions::GetCounterObjectTemplate(options.get()))));
}

TEST_P(StoreConformance, SortLimitAndOffset) {
  Seed(FiveObjects());
  UnitPtr descending = Comp({{"SortingOptions", Arr({SortKey("n", true)})}});
  EXPECT_EQ(Numbers(Read(Request(Everything(), std::move(descending)))), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
  // Two keys: kind ascending ("even" first), then n descending.
  UnitPtr two = Comp({{"SortingOptions", Arr({Comp({{"kind", Str(u"")}}), SortKey("n", true)})}});
  EXPECT_EQ(Numbers(Read(Request(Everything(), std::move(two)))), (std::vector<uint32_t>{4, 2, 5, 3, 1}));
  UnitPtr limited = Comp({{"SortingOptions", Arr({SortKey("n", false)})}, {"LimitOptions", DW(2)}});
  EXPECT_EQ(Numbers(Read(Request(Everything(), std::move(limited)))), (std::vector<uint32_t>{1, 2}));
  UnitPtr none = Comp({{"LimitOptions", DW(0)}});
  EXPECT_TRUE(Read(Request(Everything(), std::move(none))).empty());
  UnitPtr paged =
      Comp({{"SortingOptions", Arr({SortKey("n", false)})}, {"LimitOptions", DW(1)}, {"OffsetOptions", DW(2)}});
  EXPECT_EQ(Numbers(Read(Request(Everything(), std::move(paged)))), (std::vector<uint32_t>{3}));
}

TEST_P(StoreConformance, SortedReadOverObjectsOfMixedShapes) {
  Seed(List(KeyedObject(1, {{"v", Comp({{"x", DW(2)}})}}), KeyedObject(2, {{"v", DW(9)}}),
            KeyedObject(3, {{"v", Nil()}}), KeyedObject(4, {{"v", Comp({{"x", DW(1)}})}})));
  UnitPtr options = Comp({{"SortingOptions", Arr({Comp({{"v", Comp({{"x", DW(0)}})}})})}});
  std::vector<uint32_t> numbers = Numbers(Read(Request(Everything(), std::move(options))));
  ASSERT_EQ(numbers.size(), 4u);
  // The objects lacking the key come first, then x = 1, x = 2.
  EXPECT_EQ(Sorted({numbers[0], numbers[1]}), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(numbers[2], 4u);
  EXPECT_EQ(numbers[3], 1u);
}

TEST_P(StoreConformance, ATransactionSeesItsOwnChanges) {
  Seed(List(KeyedObject(1)));
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin();
  UnitPtr second = KeyedObject(2);
  UnitPtr key1 = KeyOf(1);
  ASSERT_FALSE(Create(*transaction, *second));
  ASSERT_FALSE(Delete(*transaction, *key1));
  EXPECT_EQ(Numbers(ReadIn(*transaction, Request(Everything()))), std::vector<uint32_t>{2});
  EXPECT_FALSE(Commit(*transaction));
  EXPECT_EQ(Numbers(Read(Request(Everything()))), std::vector<uint32_t>{2});
}

// In one transaction: an object deleted can be created again, one created twice is refused, and one
// created and deleted leaves nothing behind.
TEST_P(StoreConformance, DeletedObjectsCanBeCreatedAgain) {
  Seed(List(KeyedObject(1, {{"v", DW(1)}}), KeyedObject(2)));
  UnitPtr again = KeyedObject(1, {{"v", DW(2)}});
  UnitPtr passing = KeyedObject(3);
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin();
  ASSERT_FALSE(Delete(*transaction, *KeyOf(1)));
  ASSERT_FALSE(Create(*transaction, *again));
  EXPECT_TRUE(Dml::Errors::IsObjectExists(Create(*transaction, *again)));
  ASSERT_FALSE(Create(*transaction, *passing));
  ASSERT_FALSE(Delete(*transaction, *KeyOf(3)));
  ASSERT_FALSE(Create(*transaction, *passing));
  ASSERT_FALSE(Delete(*transaction, *KeyOf(3)));
  EXPECT_FALSE(Commit(*transaction));
  transaction.reset();
  std::vector<Dml::ObjectPtr> all = Read(Request(Everything()));
  EXPECT_EQ(Sorted(Numbers(all)), (std::vector<uint32_t>{1, 2}));
  std::vector<Dml::ObjectPtr> first = Read(Request(KeyPattern(1)));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*first[0], *again));
  EXPECT_TRUE(Read(Request(KeyPattern(3))).empty());
}

TEST_P(StoreConformance, RollbackAndAbandonedTransactionsChangeNothing) {
  Seed(FiveObjects());
  UnitPtr fresh = KeyedObject(9);
  UnitPtr key1 = KeyOf(1);
  UnitPtr key2 = KeyOf(2);
  UnitPtr old2 = KeyedObject(2, {{"kind", Str(u"even")}});
  UnitPtr patch = Patch(*old2, *KeyedObject(2, {{"kind", Str(u"none")}}));
  {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin();
    ASSERT_FALSE(Create(*transaction, *fresh));
    ASSERT_FALSE(Delete(*transaction, *key1));
    ASSERT_FALSE(Update(*transaction, *key2, *patch));
    EXPECT_FALSE(Rollback(*transaction));
  }
  {
    std::unique_ptr<Dml::ObjectStoreTransaction> abandoned = Begin();
    ASSERT_FALSE(Create(*abandoned, *fresh));
    ASSERT_FALSE(Delete(*abandoned, *key1));
  }
  EXPECT_EQ(Sorted(Numbers(Read(Request(Everything())))), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Sorted(Numbers(Read(Request(Comp({{"kind", Str(u"even")}}))))), (std::vector<uint32_t>{2, 4}));
}

// Unsorted reads, and sorted reads whose keys tie, answer in id order; pages follow that order.
// The objects are written in two transactions, so that stores that keep recent objects apart
// (caches) answer from both parts.
TEST_P(StoreConformance, UnsortedAndTiedReadsFollowIdOrder) {
  std::vector<UnitPtr> objects = FiveObjects();
  Seed(List(std::move(objects[4]), std::move(objects[1]), std::move(objects[2])));
  Seed(List(std::move(objects[3]), std::move(objects[0])));
  const std::vector<uint32_t> in_id_order = FiveInIdOrder();
  EXPECT_EQ(Numbers(Read(Request(Everything()))), in_id_order);
  UnitPtr paged = Comp({{"LimitOptions", DW(1)}, {"OffsetOptions", DW(2)}});
  EXPECT_EQ(Numbers(Read(Request(Everything(), std::move(paged)))), std::vector<uint32_t>{in_id_order[2]});
  // Every object lacks "absent": all keys tie.
  UnitPtr tied = Comp({{"SortingOptions", Arr({SortKey("absent", true)})}});
  EXPECT_EQ(Numbers(Read(Request(Everything(), std::move(tied)))), in_id_order);
  // Ties of "kind" in id order within each kind.
  std::vector<uint32_t> by_kind;
  for (const char16_t* kind : {u"even", u"odd"}) {
    for (uint32_t n : in_id_order) {
      if ((n % 2 != 0) == (std::u16string(kind) == u"odd")) by_kind.push_back(n);
    }
  }
  UnitPtr kinds = Comp({{"SortingOptions", Arr({Comp({{"kind", Str(u"")}})})}});
  EXPECT_EQ(Numbers(Read(Request(Everything(), std::move(kinds)))), by_kind);
}

// "ReverseReportOrder" takes the page in the forward order (by the keys, ties and unsorted reads by
// id) and delivers it from its end; objects written in two transactions, as above.
TEST_P(StoreConformance, ReverseReportOrderDeliversThePageFromItsEnd) {
  std::vector<UnitPtr> objects = FiveObjects();
  Seed(List(std::move(objects[4]), std::move(objects[1]), std::move(objects[2])));
  Seed(List(std::move(objects[3]), std::move(objects[0])));
  const std::vector<uint32_t> ids = FiveInIdOrder();
  auto reversed = [](std::initializer_list<Prop> more) {
    UnitPtr options = Comp(more);
    Set(*options, "ReverseReportOrder", Bool(true));
    return options;
  };
  EXPECT_EQ(Numbers(Read(Request(Everything(), reversed({})))), (std::vector<uint32_t>(ids.rbegin(), ids.rend())));
  EXPECT_EQ(Numbers(Read(Request(Everything(), reversed({{"LimitOptions", DW(2)}, {"OffsetOptions", DW(1)}})))),
            (std::vector<uint32_t>{ids[2], ids[1]}));
  EXPECT_EQ(Numbers(Read(Request(Everything(), reversed({{"SortingOptions", Arr({SortKey("n", true)})},
                                                         {"LimitOptions", DW(3)},
                                                         {"OffsetOptions", DW(1)}})))),
            (std::vector<uint32_t>{2, 3, 4}));
  std::vector<uint32_t> odd;
  for (uint32_t n : ids) {
    if (n % 2 != 0) odd.push_back(n);
  }
  EXPECT_EQ(Numbers(Read(Request(Comp({{"kind", Str(u"odd")}}), reversed({{"LimitOptions", DW(2)}})))),
            (std::vector<uint32_t>{odd[1], odd[0]}));
  // A false flag reads forward; a count is a count.
  UnitPtr forward = Comp({{"ReverseReportOrder", Bool(false)}, {"LimitOptions", DW(2)}});
  EXPECT_EQ(Numbers(Read(Request(Everything(), std::move(forward)))), (std::vector<uint32_t>{ids[0], ids[1]}));
}

// An update that gives an object the key of another one fails and changes nothing, in the
// transaction and after its commit. A store of its own refuses it with 0xFC0020; a composite of
// stores reports its own failure. (Objects 3, 4 and 8 are alike but for "n" and "kind", so stores
// that keep objects apart by their content hold them in one place.)
TEST_P(StoreConformance, AKeyChangeOntoATakenIdFails) {
  Seed(FiveObjects());
  UnitPtr key3 = KeyOf(3);
  auto onto = [](uint32_t n) {
    UnitPtr changed = KeyedObject(3, {{"kind", Str(u"odd")}});
    Set(*changed, "ID", KeyOf(n));
    return Patch(*KeyedObject(3, {{"kind", Str(u"odd")}}), *changed);
  };
  const std::vector<uint32_t> all = {1, 2, 3, 4, 5};

  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = Begin();
  EXPECT_TRUE(Update(*transaction, *key3, *onto(4)));
  EXPECT_EQ(Sorted(Numbers(ReadIn(*transaction, Request(Everything())))), all);
  EXPECT_EQ(Numbers(ReadIn(*transaction, Request(KeyPattern(4)))), std::vector<uint32_t>{4});
  EXPECT_EQ(Numbers(ReadIn(*transaction, Request(KeyPattern(3)))), std::vector<uint32_t>{3});
  EXPECT_FALSE(Commit(*transaction));
  transaction.reset();

  // Taken by an object of the same transaction.
  UnitPtr fresh = KeyedObject(8);
  transaction = Begin();
  ASSERT_FALSE(Create(*transaction, *fresh));
  EXPECT_TRUE(Update(*transaction, *key3, *onto(8)));
  EXPECT_EQ(Sorted(Numbers(ReadIn(*transaction, Request(Everything())))), (std::vector<uint32_t>{1, 2, 3, 4, 5, 8}));
  EXPECT_FALSE(Rollback(*transaction));
  transaction.reset();

  EXPECT_EQ(Sorted(Numbers(Read(Request(Everything())))), all);
  EXPECT_EQ(Numbers(Read(Request(KeyPattern(4)))), std::vector<uint32_t>{4});
}

// An update that gives an object a new key nobody holds moves it.
TEST_P(StoreConformance, AKeyChangeOntoAFreeIdMovesTheObject) {
  Seed(FiveObjects());
  UnitPtr moved = KeyedObject(1, {{"kind", Str(u"odd")}});
  Set(*moved, "ID", KeyOf(9));
  ASSERT_FALSE(CommitWrites({[&](Dml::ObjectStoreTransaction& t) {
    return Update(t, *KeyOf(1), *Patch(*KeyedObject(1, {{"kind", Str(u"odd")}}), *moved));
  }}));
  EXPECT_TRUE(Read(Request(KeyPattern(1))).empty());
  EXPECT_EQ(Numbers(Read(Request(KeyPattern(9)))), std::vector<uint32_t>{1});
  EXPECT_EQ(Sorted(Numbers(Read(Request(Everything())))), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Sorted(Numbers(Read(Request(Comp({{"kind", Str(u"odd")}}))))), (std::vector<uint32_t>{1, 3, 5}));
}

// Reads that look an object up by its key follow every write: an update of another field, a key
// change, a delete and a create, in the transaction, after its rollback and after a commit. An
// object that holds the looked-up value at "ID" while another property is its key is found by an
// "EqualValue" too (it compares values, not traits).
TEST_P(StoreConformance, LookUpsByKeyFollowWritesAndRollbacks) {
  auto guid = [](uint32_t n) { return Por::Util::GetUnitValue<Common::Guid>(*KeyOf(n)); };
  auto by_key = [](uint32_t n) { return Request(Comp({{"ID", KeyOf(n)}})); };
  auto by_value = [&](uint32_t n) { return Request(Comp({{"ID", With(GuidU(guid(n)), "EqualValue", KeyOf(n))}})); };
  std::vector<UnitPtr> objects = FiveObjects();
  objects.push_back(Comp({{"K", With(Str(u"six"), "PrimaryKey", Nil())}, {"ID", GuidU(guid(3))}, {"n", DW(6)}}));
  Seed(std::move(objects));
  EXPECT_EQ(Numbers(Read(by_key(3))), std::vector<uint32_t>{3});
  EXPECT_EQ(Sorted(Numbers(Read(by_value(3)))), (std::vector<uint32_t>{3, 6}));

  UnitPtr moved = KeyedObject(1, {{"kind", Str(u"odd")}});
  Set(*moved, "ID", KeyOf(9));
  UnitPtr moved_patch = Patch(*KeyedObject(1, {{"kind", Str(u"odd")}}), *moved);
  UnitPtr kind_patch = Patch(*KeyedObject(3, {{"kind", Str(u"odd")}}), *KeyedObject(3, {{"kind", Str(u"none")}}));
  UnitPtr seven = KeyedObject(7);
  auto write = [&](Dml::ObjectStoreTransaction& t) {
    ASSERT_FALSE(Update(t, *KeyOf(1), *moved_patch));
    ASSERT_FALSE(Update(t, *KeyOf(3), *kind_patch));
    ASSERT_FALSE(Delete(t, *KeyOf(2)));
    ASSERT_FALSE(Create(t, *seven));
  };
  // What the lookups of keys 1, 2, 3 (its "kind"), 7 and 9 answer once the writes are in.
  auto expect_written = [&](const Reader& read) {
    EXPECT_TRUE(read(by_key(1)).empty());
    EXPECT_TRUE(read(by_value(2)).empty());
    EXPECT_EQ(Numbers(read(by_value(9))), std::vector<uint32_t>{1});
    EXPECT_EQ(Numbers(read(by_key(7))), std::vector<uint32_t>{7});
    EXPECT_EQ(Numbers(read(Request(Comp({{"ID", KeyOf(3)}, {"kind", Str(u"none")}})))), std::vector<uint32_t>{3});
  };
  auto expect_seeded = [&] {
    EXPECT_EQ(Numbers(Read(by_key(1))), std::vector<uint32_t>{1});
    EXPECT_EQ(Numbers(Read(by_value(2))), std::vector<uint32_t>{2});
    EXPECT_TRUE(Read(by_value(9)).empty());
    EXPECT_TRUE(Read(by_key(7)).empty());
    EXPECT_EQ(Numbers(Read(Request(Comp({{"ID", KeyOf(3)}, {"kind", Str(u"odd")}})))), std::vector<uint32_t>{3});
    EXPECT_EQ(Sorted(Numbers(Read(by_value(3)))), (std::vector<uint32_t>{3, 6}));
  };

  CheckWritesRollBackAndCommit(write, expect_written, expect_seeded);
  EXPECT_EQ(Sorted(Numbers(Read(by_value(3)))), (std::vector<uint32_t>{3, 6}));
}

// Pages sorted by one integer key that the pattern bounds (the pages of a long delete), cut inside
// runs of equal keys: each page is the slice of the whole order (key, then id) at its offset,
// ascending and descending. The objects are written against id order, so a store that cut a run in
// the order it wrote them would answer other objects.
TEST_P(StoreConformance, BoundPagesCutThroughTiedKeysInIdOrder) {
  // "t" of object n; 1 is outside the bound, 8 has none.
  const std::map<uint32_t, int64_t> stamps = {{1, 5}, {2, 20}, {3, 20}, {4, 20}, {5, 10}, {6, 30}, {7, 30}};
  std::vector<UnitPtr> objects;
  objects.push_back(KeyedObject(8));
  for (auto it = stamps.rbegin(); it != stamps.rend(); ++it) {
    objects.push_back(KeyedObject(it->first, {{"t", SQW(it->second)}}));
  }
  Seed(std::move(objects));
  for (const bool descending : {false, true}) {
    std::vector<uint32_t> order = {2, 3, 4, 5, 6, 7};
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      if (stamps.at(a) != stamps.at(b)) return (stamps.at(a) < stamps.at(b)) != descending;
      return Common::GuidTemplate::Compare(Dml::GetObjectId(*KeyedObject(a)), Dml::GetObjectId(*KeyedObject(b)));
    });
    for (uint32_t offset = 0; offset < 4; ++offset) {
      for (const uint32_t limit : {1u, 2u, 3u}) {
        UnitPtr leaf = SQW(0);
        if (descending) Trait(*leaf, "Descending", Nil());
        UnitPtr options = Comp({{"SortingOptions", Arr({Comp({{"t", std::move(leaf)}})})},
                                {"LimitOptions", DW(limit)},
                                {"OffsetOptions", DW(offset)}});
        const std::vector<uint32_t> page(order.begin() + offset,
                                         order.begin() + std::min<size_t>(order.size(), offset + limit));
        EXPECT_EQ(Numbers(Read(Request(Comp({{"t", With(SQW(5), "Greater", SQW(5))}}), std::move(options)))), page)
            << (descending ? "descending" : "ascending") << ", offset " << offset << ", limit " << limit;
      }
    }
  }
}

// The same pages when the pattern leaves the key open (the first page of a long delete): every page
// is the slice of the whole order (key, then id) at its offset, objects without the key and with a
// key of another type included.
TEST_P(StoreConformance, UnboundPagesKeepTheWholeOrder) {
  // "t": none for 1 and 2, a DWord for 3, a String for 4, SQWords for 5-8 (6 and 7 tie); written
  // against id order.
  std::vector<UnitPtr> objects;
  objects.push_back(KeyedObject(8, {{"t", SQW(10)}}));
  objects.push_back(KeyedObject(7, {{"t", SQW(20)}}));
  objects.push_back(KeyedObject(6, {{"t", SQW(20)}}));
  objects.push_back(KeyedObject(5, {{"t", SQW(30)}}));
  objects.push_back(KeyedObject(4, {{"t", Str(u"x")}}));
  objects.push_back(KeyedObject(3, {{"t", DW(15)}}));
  objects.push_back(KeyedObject(2));
  objects.push_back(KeyedObject(1));
  Seed(std::move(objects));
  for (const bool descending : {false, true}) {
    auto sort = [descending] {
      UnitPtr leaf = SQW(0);
      if (descending) Trait(*leaf, "Descending", Nil());
      return Arr({Comp({{"t", std::move(leaf)}})});
    };
    std::vector<Dml::ObjectPtr> all = Read(Request(Comp({})));
    ASSERT_EQ(all.size(), 8u);
    const std::vector<Por::Util::SortingSpec> keys = Dml::ReportOptions::ReadSorting(Comp({{"SortingOptions", sort()}}).get());
    std::sort(all.begin(), all.end(), [&](const Dml::ObjectPtr& a, const Dml::ObjectPtr& b) {
      const int order = Por::Util::CompareByKeys(*a, *b, keys);
      return order != 0 ? order < 0 : Dml::GetObjectId(*a) < Dml::GetObjectId(*b);
    });
    const std::vector<uint32_t> order = Numbers(all);
    for (uint32_t offset = 0; offset < 8; offset += 3) {
      for (const uint32_t limit : {1u, 2u, 4u}) {
        auto options = [&] {
          return Comp({{"SortingOptions", sort()}, {"LimitOptions", DW(limit)}, {"OffsetOptions", DW(offset)}});
        };
        const std::vector<uint32_t> page(order.begin() + offset,
                                         order.begin() + std::min<size_t>(order.size(), offset + limit));
        // Every object, once through a pattern that selects them all and once through one that tests.
        EXPECT_EQ(Numbers(Read(Request(Comp({}), options()))), page)
            << (descending ? "descending" : "ascending") << ", offset " << offset << ", limit " << limit;
        EXPECT_EQ(Numbers(Read(Request(Comp({{"n", With(DW(0), "Greater", DW(0))}}), options()))), page)
            << (descending ? "descending" : "ascending") << ", offset " << offset << ", limit " << limit << ", tested";
      }
    }
  }
}

// Reads by plain values follow every write: an update of the value, a key change, a delete and a
// create, in the transaction, after its rollback and after a commit. The same number of another
// type is not the value, nor is it one level deeper; reads by more paths than a store may index
// answer alike.
TEST_P(StoreConformance, LookUpsByValueFollowWritesAndRollbacks) {
  // Object n: "g" = n % 3, "sub" = {"v": n}, "f0".."f9" = n % (k + 2); object 7 holds "g" as an SQWord.
  std::vector<UnitPtr> objects;
  for (uint32_t n = 1; n <= 7; ++n) {
    UnitPtr object = KeyedObject(n, {{"g", n == 7 ? SQW(1) : DW(n % 3)}, {"sub", Comp({{"v", DW(n)}})}});
    for (uint32_t k = 0; k < 10; ++k) Set(*object, Por::NameRef("f" + std::to_string(k)), DW(n % (k + 2)));
    objects.push_back(std::move(object));
  }
  Seed(std::move(objects));
  auto numbers = [&](UnitPtr pattern) { return Sorted(Numbers(Read(Request(std::move(pattern))))); };
  using List = std::vector<uint32_t>;
  EXPECT_EQ(numbers(Comp({{"g", DW(1)}})), (List{1, 4}));
  EXPECT_EQ(numbers(Comp({{"g", SQW(1)}})), (List{7}));
  EXPECT_EQ(numbers(Comp({{"sub", Comp({{"v", DW(2)}})}})), (List{2}));
  EXPECT_EQ(numbers(Comp({{"v", DW(2)}})), (List{}));
  EXPECT_EQ(numbers(Comp({{"g", DW(1)}, {"sub", Comp({{"v", DW(4)}})}})), (List{4}));
  for (uint32_t k = 0; k < 10; ++k) {
    List expected;
    for (uint32_t n = 1; n <= 7; ++n) {
      if (n % (k + 2) == 1) expected.push_back(n);
    }
    EXPECT_EQ(numbers(Comp({{("f" + std::to_string(k)).c_str(), DW(1)}})), expected) << "f" << k;
  }

  UnitPtr g_patch = Patch(*Comp({{"g", DW(1)}}), *Comp({{"g", DW(2)}}));
  UnitPtr key_patch = Patch(*Comp({{"ID", KeyOf(4)}}), *Comp({{"ID", KeyOf(9)}}));
  UnitPtr eight = KeyedObject(8, {{"g", DW(1)}, {"sub", Comp({{"v", DW(2)}})}});
  auto write = [&](Dml::ObjectStoreTransaction& t) {
    ASSERT_FALSE(Update(t, *KeyOf(1), *g_patch));
    ASSERT_FALSE(Update(t, *KeyOf(4), *key_patch));
    ASSERT_FALSE(Delete(t, *KeyOf(2)));
    ASSERT_FALSE(Create(t, *eight));
  };
  auto expect_written = [&](const Reader& read) {
    auto in = [&](UnitPtr pattern) { return Sorted(Numbers(read(Request(std::move(pattern))))); };
    EXPECT_EQ(in(Comp({{"g", DW(1)}})), (List{4, 8}));
    EXPECT_EQ(in(Comp({{"g", DW(2)}})), (List{1, 5}));
    EXPECT_EQ(in(Comp({{"sub", Comp({{"v", DW(2)}})}})), (List{8}));
    EXPECT_EQ(in(Comp({{"ID", KeyOf(9)}, {"g", DW(1)}})), (List{4}));
  };
  auto expect_seeded = [&] {
    EXPECT_EQ(numbers(Comp({{"g", DW(1)}})), (List{1, 4}));
    EXPECT_EQ(numbers(Comp({{"g", DW(2)}})), (List{2, 5}));
    EXPECT_EQ(numbers(Comp({{"sub", Comp({{"v", DW(2)}})}})), (List{2}));
    EXPECT_EQ(numbers(Comp({{"ID", KeyOf(9)}, {"g", DW(1)}})), (List{}));
  };

  CheckWritesRollBackAndCommit(write, expect_written, expect_seeded);
}

// Reads by parent ("Parents" includes a key) and by name ("EqualValue" of a plain value), as the item
// tree makes them, after a change of "Parents", a key change, a delete and a rollback.
TEST_P(StoreConformance, LookUpsByElementFollowWritesAndRollbacks) {
  using List = std::vector<uint32_t>;
  auto parents = [](const std::vector<uint32_t>& keys) {
    UnitPtr array = Arr({});
    for (uint32_t key : keys) Por::Util::AppendArrayElement(*array, Por::Util::CopyUnit(*KeyOf(key), F()));
    return array;
  };
  // 1 is the parent of 2..5, 2 of 4 and 6, 3 of 6; even objects are named "b", odd ones "a".
  const std::vector<std::vector<uint32_t>> of = {{}, {1}, {1}, {1, 2}, {1}, {2, 3}};
  std::vector<UnitPtr> objects;
  for (uint32_t n = 1; n <= 6; ++n) {
    objects.push_back(KeyedObject(n, {{"Parents", parents(of[n - 1])}, {"name", Str(n % 2 == 0 ? u"b" : u"a")}}));
  }
  Seed(std::move(objects));
  const bool inclusion = GetParam().matches_inclusion;
  auto by_name = [](const char16_t* name) { return Comp({{"name", With(Str(name), "EqualValue", Str(name))}}); };
  auto children = [&](const Reader& read, uint32_t parent, const char16_t* name = nullptr) {
    UnitPtr pattern = Comp({{"Parents", With(Arr({}), "IncludedInArray", KeyOf(parent))}});
    if (name != nullptr) Set(*pattern, "name", With(Str(name), "EqualValue", Str(name)));
    return Sorted(Numbers(read(Request(std::move(pattern)))));
  };
  const Reader committed = [&](const Dml::ReportSpecification& request) { return Read(request); };
  EXPECT_EQ(Sorted(Numbers(Read(Request(by_name(u"b"))))), (List{2, 4, 6}));
  if (inclusion) {
    EXPECT_EQ(children(committed, 1), (List{2, 3, 4, 5}));
    EXPECT_EQ(children(committed, 2, u"b"), (List{4, 6}));
  }

  // 4 leaves 1 for 3, 5 takes the key 9 (and is renamed "b"), 2 goes, 7 comes under 2.
  UnitPtr reparent = Patch(*Comp({{"Parents", parents({1, 2})}}), *Comp({{"Parents", parents({2, 3})}}));
  UnitPtr rekey = Patch(*Comp({{"ID", KeyOf(5)}, {"name", Str(u"a")}}), *Comp({{"ID", KeyOf(9)}, {"name", Str(u"b")}}));
  UnitPtr seven = KeyedObject(7, {{"Parents", parents({2})}, {"name", Str(u"a")}});
  auto write = [&](Dml::ObjectStoreTransaction& t) {
    ASSERT_FALSE(Update(t, *KeyOf(4), *reparent));
    ASSERT_FALSE(Update(t, *KeyOf(5), *rekey));
    ASSERT_FALSE(Delete(t, *KeyOf(2)));
    ASSERT_FALSE(Create(t, *seven));
  };
  auto expect_written = [&](const Reader& read) {
    EXPECT_EQ(Sorted(Numbers(read(Request(by_name(u"b"))))), (List{4, 5, 6}));
    if (!inclusion) return;
    EXPECT_EQ(children(read, 1), (List{3, 5}));
    EXPECT_EQ(children(read, 2), (List{4, 6, 7}));
    EXPECT_EQ(children(read, 3, u"b"), (List{4, 6}));
  };
  auto expect_seeded = [&] {
    EXPECT_EQ(Sorted(Numbers(Read(Request(by_name(u"b"))))), (List{2, 4, 6}));
    if (!inclusion) return;
    EXPECT_EQ(children(committed, 1), (List{2, 3, 4, 5}));
    EXPECT_EQ(children(committed, 2), (List{4, 6}));
    EXPECT_EQ(children(committed, 3, u"b"), (List{6}));
  };
  CheckWritesRollBackAndCommit(write, expect_written, expect_seeded);
}

}  // namespace DmlTest

namespace DmlTest {

// Reads of an "Or" whose alternatives look values up (the names a path may match: a value among a
// few, a flag, a nested value, or the mere holding of a property) answer what a full read filtered
// by the pattern answers, in the same order, pages included, before and after writes and a rollback.
TEST_P(StoreConformance, LookUpsOfAnOrAnswerWhatAFullReadFilters) {
  // Object n: "name" a/b/c, "flag" false on even n, "at" {"kind": "k" n % 2}; "alt" an array on
  // n % 3 == 0, a composite of properties on 4, an empty array on 5.
  auto object = [](uint32_t n, const char16_t* name) {
    UnitPtr made = KeyedObject(n, {{"name", Str(name)}, {"flag", Bool(n % 2 != 0)},
                                   {"at", Comp({{"kind", Str(n % 2 == 0 ? u"k0" : u"k1")}})}});
    if (n % 3 == 0) Set(*made, "alt", Arr({Str(u"x"), Str(u"y")}));
    if (n == 4) Set(*made, "alt", Comp({{"x", DW(1)}}));
    if (n == 5) Set(*made, "alt", Arr({}));
    return made;
  };
  const char16_t* names[] = {u"a", u"b", u"c"};
  std::vector<UnitPtr> objects;
  for (uint32_t n = 1; n <= 9; ++n) objects.push_back(object(n, names[n % 3]));
  Seed(std::move(objects));

  auto in = [](std::initializer_list<const char16_t*> values) {
    UnitPtr list = Arr({});
    for (const char16_t* value : values) Append(*list, Str(value));
    return With(Str(u""), "ValueIn", std::move(list));
  };
  auto any_of = [](std::vector<UnitPtr> alternatives) {
    UnitPtr array = Arr({});
    for (UnitPtr& alternative : alternatives) Append(*array, std::move(alternative));
    return array;
  };
  const auto patterns = [&] {
    std::vector<std::pair<std::string, UnitPtr>> made;
    auto add = [&](std::string name, std::vector<UnitPtr> alternatives) {
      UnitPtr pattern = Everything();
      Trait(*pattern, "Or", any_of(std::move(alternatives)));
      made.emplace_back(std::move(name), std::move(pattern));
    };
    add("value in", List(Comp({{"name", in({u"a", u"zz"})}})));
    add("value in or holder", List(Comp({{"name", in({u"b"})}}), Comp({{"alt", Nil()}})));
    add("flag or nested value", List(Comp({{"flag", With(Bool(false), "EqualValue", Bool(false))}}),
                                     Comp({{"at", Comp({{"kind", in({u"k1"})}})}})));
    add("empty value in", List(Comp({{"name", in({})}})));
    add("plain value", List(Comp({{"name", Str(u"c")}})));
    add("one alternative no look-up", List(Comp({{"name", in({u"a"})}}), Comp({{"n", With(DW(0), "Greater", DW(6))}})));
    UnitPtr nested = Everything();
    UnitPtr at = Comp({});
    Trait(*at, "Or", any_of(List(Comp({{"kind", in({u"k0"})}}))));
    Set(*nested, "at", std::move(at));
    made.emplace_back("an Or below a property", std::move(nested));
    return made;
  }();
  auto check = [&](const Reader& read, const char* when) {
    const std::vector<Dml::ObjectPtr> all = read(Request(Everything()));
    for (const auto& [name, pattern] : patterns) {
      std::vector<uint32_t> filtered;
      for (const Dml::ObjectPtr& object : all) {
        if (Por::Util::MatchesPattern(*object, *pattern)) filtered.push_back(Numbers({object}).front());
      }
      EXPECT_EQ(Numbers(read(Request(Por::Util::CopyUnit(*pattern, F())))), filtered) << name << ", " << when;
      // A page of it: offset 1, limit 2.
      const std::vector<uint32_t> page(filtered.begin() + std::min<size_t>(1, filtered.size()),
                                       filtered.begin() + std::min<size_t>(3, filtered.size()));
      UnitPtr options = Comp({{"LimitOptions", DW(2)}, {"OffsetOptions", DW(1)}});
      EXPECT_EQ(Numbers(read(Request(Por::Util::CopyUnit(*pattern, F()), std::move(options)))), page)
          << name << " page, " << when;
    }
  };
  const Reader committed = [&](const Dml::ReportSpecification& request) { return Read(request); };
  check(committed, "seeded");

  // 3 loses "alt" and is renamed "b", 1 takes "alt" and "flag" false, 2 goes, 10 comes.
  UnitPtr three = Patch(*object(3, u"a"), *Comp({{"ID", KeyOf(3)}, {"n", DW(3)}, {"name", Str(u"b")}, {"flag", Bool(true)},
                                                 {"at", Comp({{"kind", Str(u"k1")}})}}));
  UnitPtr one = Patch(*Comp({{"flag", Bool(true)}}), *Comp({{"flag", Bool(false)}, {"alt", Arr({Str(u"z")})}}));
  auto write = [&](Dml::ObjectStoreTransaction& t) {
    ASSERT_FALSE(Update(t, *KeyOf(3), *three));
    ASSERT_FALSE(Update(t, *KeyOf(1), *one));
    ASSERT_FALSE(Delete(t, *KeyOf(2)));
    ASSERT_FALSE(Create(t, *object(10, u"b")));
  };
  CheckWritesRollBackAndCommit(write, [&](const Reader& read) { check(read, "written"); },
                               [&] { check(committed, "rolled back"); });
}

}  // namespace DmlTest
