#include "dml/stores/write_back_caching_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "dml/client/options/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/object_key.h"
#include "dml/stores/store_conformance.h"
#include "dml/stores/store_reads.h"
#include "dml/support/test_store.h"
#include "por/unit_value.h"
#include "por/util/diff.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"

namespace {

using namespace Por::Testing;
using DmlTest::CollectingConsumer;
using DmlTest::KeyedObject;
using DmlTest::KeyOf;
using DmlTest::Request;
using DmlTest::RunSync;
using DmlTest::Share;
using DmlTest::StoreConformance;

constexpr char16_t kEventType[] = u"EventManagement::Event";

// KeyedObject(n) that is an event object.
UnitPtr Event(uint32_t n, std::initializer_list<Prop> more = {}) {
  UnitPtr object = KeyedObject(n, more);
  Trait(*object, "Is", Str(kEventType));
  return object;
}

Dml::ObjectPtr EventPattern() {
  UnitPtr pattern = Comp({});
  Trait(*pattern, "Is", Str(kEventType));
  return Share(std::move(pattern));
}

std::vector<uint32_t> Numbers(const std::vector<Dml::ObjectPtr>& objects) {
  std::vector<uint32_t> numbers;
  for (const Dml::ObjectPtr& object : objects) {
    numbers.push_back(Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *object)));
  }
  return numbers;
}

std::vector<uint32_t> Sorted(std::vector<uint32_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

UnitPtr Patch(const Por::View::Unit& from, const Por::View::Unit& to) {
  return Por::Util::CreatePackedDiff(from, to, F());
}

// Notes what a write reports, as "before n" / "after n" ("-" for no object).
class NotingResult : public Dml::StoreModificationResult {
 public:
  void SetBefore(const Dml::ObjectPtr& before) override { Note("before", before); }
  void SetAfter(const Dml::ObjectPtr& after) override { Note("after", after); }
  std::vector<std::string> log;

 private:
  void Note(const char* what, const Dml::ObjectPtr& object) {
    log.push_back(std::string(what) + " " + (object != nullptr ? std::to_string(Numbers({object})[0]) : "-"));
  }
};

// The caching store over a test store: by default with a core's rules (event objects cached, never
// written back, released after commit into a bounded part of capacity 0).
class CachingStore : public testing::Test {
 protected:
  void SetUp() override { Make(nullptr); }

  // With `rules`, or the core's rules when empty.
  void Make(std::shared_ptr<const Dml::CachingRules> rules, DmlTest::TestStoreOptions options = {}) {
    auto inner = std::make_unique<DmlTest::TestObjectStore>(F(), options);
    inner_ = inner.get();
    if (rules == nullptr) {
      store_ = Dml::MakeWriteBackCachingObjectStore(std::move(inner), EventPattern(), F());
    } else {
      store_ = std::make_unique<Dml::WriteBackCachingObjectStore>(std::move(inner), std::move(rules), F());
    }
  }

  std::unique_ptr<Dml::ObjectStoreTransaction> Begin() {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return store_->BeginTransaction(transaction, h); }));
    return transaction;
  }
  static Common::Error Create(Dml::ObjectStoreTransaction& t, const Por::View::Unit& object,
                              Dml::ModificationResultPtr result = nullptr) {
    return RunSync([&](Async::ActionHandler& h) { return t.CreateObject(object, result, h); });
  }
  static Common::Error Update(Dml::ObjectStoreTransaction& t, uint32_t n, const Por::View::Unit& patch,
                              Dml::ModificationResultPtr result = nullptr) {
    UnitPtr key = KeyOf(n);
    return RunSync([&](Async::ActionHandler& h) { return t.UpdateObject(*key, patch, result, h); });
  }
  static Common::Error Delete(Dml::ObjectStoreTransaction& t, uint32_t n, Dml::ModificationResultPtr result = nullptr) {
    UnitPtr key = KeyOf(n);
    return RunSync([&](Async::ActionHandler& h) { return t.DeleteObject(*key, result, h); });
  }
  static Common::Error Commit(Dml::ObjectStoreTransaction& t) {
    return RunSync([&](Async::ActionHandler& h) { return t.Commit(h); });
  }
  static Dml::ObjectPtr Select(Dml::ObjectStoreTransaction& t, uint32_t n) {
    UnitPtr key = KeyOf(n);
    Dml::ObjectPtr found;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::SelectObjectByKeyInto(t, *key, found, h); }));
    return found;
  }
  // The "n" of the objects ReadObjects delivers; the iteration must deliver the same, in the same
  // order unless other transactions may change the store cache between the two.
  static std::vector<uint32_t> Read(Dml::ObjectStoreTransaction& t, const Dml::ReportSpecification& request,
                                    bool same_order = true) {
    CollectingConsumer read;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return t.ReadObjects(request, read, h); }));
    std::unique_ptr<Dml::ObjectIterator> iterator;
    CollectingConsumer iterated;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return t.BeginIteration(request, iterator, h); }));
    if (iterator != nullptr) {
      EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::ConsumeIterator(*iterator, iterated, h); }));
    }
    if (same_order) {
      EXPECT_EQ(Numbers(read.objects), Numbers(iterated.objects)) << "read and iteration differ";
    } else {
      EXPECT_EQ(Sorted(Numbers(read.objects)), Sorted(Numbers(iterated.objects))) << "read and iteration differ";
    }
    return Numbers(read.objects);
  }
  static uint32_t Count(Dml::ObjectStoreTransaction& t, UnitPtr pattern, UnitPtr options = DmlTest::CounterOptions()) {
    Dml::ReportSpecification request = Request(std::move(pattern), std::move(options));
    CollectingConsumer counted;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return t.ReadCount(request, counted, h); }));
    return counted.objects.size() == 1 ? Dml::ReportOptions::GetCounterValue(*counted.objects[0]) : 0xDEAD;
  }
  // The "n" of the objects the inner store holds, in id order.
  std::vector<uint32_t> Stored() const { return Numbers(inner_->Objects()); }
  std::vector<std::string> InnerWrites() const {
    std::vector<std::string> writes;
    for (const std::string& call : inner_->Calls()) {
      if (call.rfind("Create", 0) == 0 || call.rfind("Update", 0) == 0 || call.rfind("Delete", 0) == 0) {
        writes.push_back(call.substr(0, call.find(' ')));
      }
    }
    return writes;
  }

  DmlTest::TestObjectStore* inner_ = nullptr;
  std::unique_ptr<Dml::ObjectStore> store_;
};

TEST_F(CachingStore, EventObjectsLiveOnlyInTheirTransaction) {
  std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();
  UnitPtr event = Event(1, {{"kind", Str(u"odd")}});
  auto created = std::make_shared<NotingResult>();
  ASSERT_FALSE(Create(*t, *event, created));
  EXPECT_EQ(created->log, (std::vector<std::string>{"before -", "after 1"}));
  EXPECT_TRUE(Dml::Errors::IsObjectExists(Create(*t, *event)));
  ASSERT_NE(Select(*t, 1), nullptr);
  EXPECT_EQ(Read(*t, Request(Comp({{"kind", Str(u"odd")}}))), std::vector<uint32_t>{1});
  EXPECT_EQ(Count(*t, Comp({})), 1u);
  // Changed in the cache: the store below is never called.
  EXPECT_FALSE(Update(*t, 1, *Patch(*event, *Event(1, {{"kind", Str(u"even")}}))));
  EXPECT_EQ(Read(*t, Request(Comp({{"kind", Str(u"even")}}))), std::vector<uint32_t>{1});
  ASSERT_FALSE(Commit(*t));
  EXPECT_TRUE(InnerWrites().empty());
  EXPECT_TRUE(Stored().empty());

  std::unique_ptr<Dml::ObjectStoreTransaction> next = Begin();
  EXPECT_EQ(Select(*next, 1), nullptr);
  EXPECT_TRUE(Read(*next, Request(Comp({}))).empty());
  EXPECT_EQ(Count(*next, Comp({})), 0u);
}

// One id names one object: an event whose id the store below holds is refused as any store refuses
// it, and nothing is cached; once the stored one is deleted in the transaction the id is free.
TEST_F(CachingStore, CreatingAnEventOverAStoredIdFails) {
  inner_->Put(*KeyedObject(1));
  std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();
  EXPECT_EQ(Create(*t, *Event(1)).GetCode(), 0xFC0020u);
  ASSERT_FALSE(Delete(*t, 1));
  ASSERT_FALSE(Create(*t, *Event(1)));
  ASSERT_NE(Select(*t, 1), nullptr);
  ASSERT_FALSE(Commit(*t));
  EXPECT_TRUE(Stored().empty());
}

TEST_F(CachingStore, ChangesOfStoredEventObjectsReachTheStore) {
  // Updated twice: the first update goes below and caches the result, the second changes the cache.
  inner_->Put(*Event(1, {{"v", DW(0)}}));
  std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();
  ASSERT_FALSE(Update(*t, 1, *Patch(*Event(1, {{"v", DW(0)}}), *Event(1, {{"v", DW(1)}}))));
  ASSERT_FALSE(Update(*t, 1, *Patch(*Event(1, {{"v", DW(1)}}), *Event(1, {{"v", DW(1)}, {"w", DW(2)}}))));
  EXPECT_EQ(InnerWrites(), std::vector<std::string>{"Update"});
  ASSERT_FALSE(Commit(*t));
  ASSERT_EQ(inner_->Objects().size(), 1u);
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*inner_->Objects()[0], *Event(1, {{"v", DW(1)}, {"w", DW(2)}})));

  // Selected, deleted and created again: the stored object goes, the new one lives in memory.
  inner_->Put(*Event(2, {{"v", DW(0)}}));
  t = Begin();
  ASSERT_NE(Select(*t, 2), nullptr);
  ASSERT_FALSE(Delete(*t, 2));
  ASSERT_FALSE(Create(*t, *Event(2, {{"v", DW(9)}})));
  ASSERT_FALSE(Commit(*t));
  EXPECT_EQ(Stored(), std::vector<uint32_t>{1});

  // Selected and deleted: the deletion is carried out at commit.
  t = Begin();
  ASSERT_NE(Select(*t, 1), nullptr);
  ASSERT_FALSE(Delete(*t, 1));
  EXPECT_EQ(Stored(), std::vector<uint32_t>{1});
  ASSERT_FALSE(Commit(*t));
  EXPECT_TRUE(Stored().empty());
}

TEST_F(CachingStore, CachedObjectsAnswerInsideTheTransaction) {
  inner_->Put(*Event(1, {{"kind", Str(u"odd")}}));
  inner_->Put(*Event(2, {{"kind", Str(u"even")}}));
  std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();

  // A selection caches what the store below holds; the next one is answered from the cache.
  ASSERT_NE(Select(*t, 1), nullptr);
  ASSERT_NE(Select(*t, 1), nullptr);
  const std::vector<std::string> calls = inner_->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "SelectObjectByKey"), 1);

  // Changed so that it no longer matches: neither its stale stored form nor its cached one is read.
  ASSERT_FALSE(Update(*t, 1, *Patch(*Event(1, {{"kind", Str(u"odd")}}), *Event(1, {{"kind", Str(u"even")}}))));
  EXPECT_TRUE(Read(*t, Request(Comp({{"kind", Str(u"odd")}}))).empty());
  EXPECT_EQ(Count(*t, Comp({{"kind", Str(u"odd")}})), 0u);
  EXPECT_EQ(Sorted(Read(*t, Request(Comp({{"kind", Str(u"even")}})))), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(Count(*t, Comp({{"kind", Str(u"even")}})), 2u);

  // Deleted twice: both succeed and report the cached image; then neither read nor counted.
  for (int i = 0; i < 2; ++i) {
    auto deleted = std::make_shared<NotingResult>();
    EXPECT_FALSE(Delete(*t, 1, deleted));
    EXPECT_EQ(deleted->log, (std::vector<std::string>{"before 1", "after -"}));
  }
  EXPECT_EQ(Read(*t, Request(Comp({}))), std::vector<uint32_t>{2});
  EXPECT_EQ(Count(*t, Comp({})), 1u);
  EXPECT_EQ(Select(*t, 1), nullptr);
  EXPECT_TRUE(Dml::Errors::IsObjectNotFound(Update(*t, 1, *Patch(*Event(1), *Event(1, {{"v", DW(1)}})))));

  // An update whose diff is not packed fails with the cache's error as the cause.
  ASSERT_NE(Select(*t, 2), nullptr);
  Common::Error unpacked = Update(*t, 2, *Comp({{"kind", Str(u"odd")}}));
  EXPECT_EQ(unpacked.GetCode(), 0xFC0024u);
  EXPECT_EQ(unpacked.GetCause().GetCode(), 0xFA000Cu);
  EXPECT_EQ(Read(*t, Request(Comp({{"kind", Str(u"even")}}))), std::vector<uint32_t>{2});
}

// Event(n) with the key of m.
UnitPtr Rekeyed(uint32_t n, uint32_t m) {
  UnitPtr object = Event(n);
  Set(*object, "ID", KeyOf(m));
  return object;
}

// A cached object given another key: refused with 0xFC0020 when a living cached object or the store
// below holds that id, and nothing changes; otherwise it moves, taking over a deleted record of the
// new id so that the stored object there is deleted at commit.
TEST_F(CachingStore, KeyChangesOfCachedObjects) {
  inner_->Put(*Event(3));
  inner_->Put(*Event(4));
  std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();
  ASSERT_FALSE(Create(*t, *Event(1)));
  ASSERT_FALSE(Create(*t, *Event(2)));
  ASSERT_NE(Select(*t, 4), nullptr);
  ASSERT_FALSE(Delete(*t, 4));
  for (uint32_t taken : {2u, 3u}) {
    SCOPED_TRACE(taken);
    auto refused = std::make_shared<NotingResult>();
    EXPECT_TRUE(Dml::Errors::IsObjectExists(Update(*t, 1, *Patch(*Event(1), *Rekeyed(1, taken)), refused)));
    EXPECT_TRUE(refused->log.empty());
    EXPECT_EQ(Sorted(Read(*t, Request(Comp({})))), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(Numbers({Select(*t, taken)}), std::vector<uint32_t>{taken});
  }
  // Onto the deleted 4, and onto the free 9.
  auto moved = std::make_shared<NotingResult>();
  ASSERT_FALSE(Update(*t, 1, *Patch(*Event(1), *Rekeyed(1, 4)), moved));
  EXPECT_EQ(moved->log, (std::vector<std::string>{"before 1", "after 1"}));
  ASSERT_FALSE(Update(*t, 2, *Patch(*Event(2), *Rekeyed(2, 9))));
  EXPECT_EQ(Select(*t, 1), nullptr);
  EXPECT_EQ(Select(*t, 2), nullptr);
  EXPECT_EQ(Numbers({Select(*t, 4)}), std::vector<uint32_t>{1});
  EXPECT_EQ(Numbers({Select(*t, 9)}), std::vector<uint32_t>{2});
  EXPECT_EQ(Sorted(Read(*t, Request(Comp({})))), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(InnerWrites().empty());
  ASSERT_FALSE(Commit(*t));
  // The core's rules: the stored 4 is deleted, the moved events lived only in the transaction.
  EXPECT_EQ(InnerWrites(), std::vector<std::string>{"Delete"});
  EXPECT_EQ(Stored(), std::vector<uint32_t>{3});
}

TEST_F(CachingStore, PagesOverCachedAndStoredObjects) {
  // Events 1, 3, 5, 7 stored; 2, 4, 6 created in the transaction; one store with all seven answers
  // the same requests as the reference.
  DmlTest::TestObjectStore reference(F());
  for (uint32_t n : {1, 3, 5, 7}) {
    inner_->Put(*Event(n));
    reference.Put(*Event(n));
  }
  std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();
  for (uint32_t n : {2, 4, 6}) {
    ASSERT_FALSE(Create(*t, *Event(n)));
    reference.Put(*Event(n));
  }
  std::unique_ptr<Dml::ObjectStoreTransaction> one;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return reference.BeginTransaction(one, h); }));

  struct Page {
    bool descending;
    uint32_t limit;   // 0xFFFFFFFF: none
    uint32_t offset;  // 0xFFFFFFFF: none
  };
  for (const Page& page : {Page{false, 3, 2}, Page{true, 2, 1}, Page{false, 0xFFFFFFFF, 4}, Page{false, 2, 0},
                           Page{true, 10, 6}, Page{false, 3, 9}, Page{false, 0, 1}}) {
    auto options = [&] {
      UnitPtr made = Comp({{"SortingOptions", Arr({DmlTest::SortKey("n", page.descending)})}});
      if (page.limit != 0xFFFFFFFF) Set(*made, "LimitOptions", DW(page.limit));
      if (page.offset != 0xFFFFFFFF) Set(*made, "OffsetOptions", DW(page.offset));
      return made;
    };
    EXPECT_EQ(Read(*t, Request(Comp({}), options())), Read(*one, Request(Comp({}), options())))
        << "descending " << page.descending << " limit " << page.limit << " offset " << page.offset;
  }
  // Unsorted: in id order over both, as one store answers.
  std::vector<uint32_t> all = Read(*t, Request(Comp({})));
  EXPECT_EQ(all, Read(*one, Request(Comp({}))));
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(Read(*t, Request(Comp({}), Comp({{"OffsetOptions", DW(2)}, {"LimitOptions", DW(3)}}))),
            std::vector<uint32_t>(all.begin() + 2, all.begin() + 5));
}

TEST_F(CachingStore, CacheReadDisabledBypassesTheCacheForReadsOnly) {
  inner_->Put(*Event(1));
  std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();
  ASSERT_FALSE(Create(*t, *Event(2)));
  EXPECT_EQ(Read(*t, Request(Comp({}), Comp({{"CacheReadDisabled", Bool(true)}}))), std::vector<uint32_t>{1});
  EXPECT_EQ(Sorted(Read(*t, Request(Comp({}), Comp({{"CacheReadDisabled", Bool(false)}})))),
            (std::vector<uint32_t>{1, 2}));
  UnitPtr counting = DmlTest::CounterOptions();
  Set(*counting, "CacheReadDisabled", Bool(true));
  EXPECT_EQ(Count(*t, Comp({}), std::move(counting)), 2u);
  EXPECT_NE(Select(*t, 2), nullptr);
}

TEST_F(CachingStore, ErrorsOfTheStoreBelowPassUnchanged) {
  inner_->Put(*Event(1));
  std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();
  ASSERT_FALSE(Create(*t, *Event(2)));
  const Common::Error failure = Common::Error::Create(0x1, 0xFC0042);
  Dml::ReportSpecification all = Request(Comp({}));
  CollectingConsumer sink;
  std::unique_ptr<Dml::ObjectIterator> iterator;
  UnitPtr key = KeyOf(1);
  const std::vector<std::pair<std::string, std::function<Common::Error()>>> calls = {
      {"ReadObjects", [&] { return RunSync([&](Async::ActionHandler& h) { return t->ReadObjects(all, sink, h); }); }},
      {"ReadObjects", [&] { return RunSync([&](Async::ActionHandler& h) { return t->BeginIteration(all, iterator, h); }); }},
      {"ReadCount",
       [&] {
         Dml::ReportSpecification count = Request(Comp({}), DmlTest::CounterOptions());
         return RunSync([&](Async::ActionHandler& h) { return t->ReadCount(count, sink, h); });
       }},
      {"SelectObjectByKey",
       [&] { return RunSync([&](Async::ActionHandler& h) { return t->SelectObjectByKey(*key, sink, h); }); }},
      {"Update", [&] { return Update(*t, 1, *Patch(*Event(1), *Event(1, {{"v", DW(1)}}))); }},
      {"Delete", [&] { return Delete(*t, 1); }},
      {"Commit", [&] { return Commit(*t); }},
  };
  for (const auto& [name, call] : calls) {
    inner_->FailNext(name, failure);
    Common::Error error = call();
    EXPECT_EQ(error.GetCode(), 0xFC0042u) << name;
    EXPECT_EQ(error.GetLineTag(), failure.GetLineTag()) << name;
  }
  EXPECT_TRUE(sink.objects.empty());
  // A cacheable object without a key is refused.
  UnitPtr keyless = Comp({{"n", DW(3)}});
  Trait(*keyless, "Is", Str(kEventType));
  EXPECT_EQ(Create(*t, *keyless).GetCode(), 0xFC000Au);
}

TEST_F(CachingStore, WrittenBackObjectsStayCachedAcrossTransactions) {
  Make(std::make_shared<Dml::StaticCachingRules>(4, Share(Nil()), Dml::StaticCachingRules::kWrittenBack));
  std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();
  ASSERT_FALSE(Create(*t, *KeyedObject(1, {{"v", DW(1)}})));
  ASSERT_FALSE(Commit(*t));
  EXPECT_EQ(Stored(), std::vector<uint32_t>{1});
  inner_->ClearCalls();

  // Deleted and created again: one update of the stored object at commit.
  t = Begin();
  ASSERT_FALSE(Delete(*t, 1));
  ASSERT_FALSE(Create(*t, *KeyedObject(1, {{"v", DW(2)}})));
  ASSERT_FALSE(Commit(*t));
  EXPECT_EQ(InnerWrites(), std::vector<std::string>{"Update"});
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*inner_->Objects()[0], *KeyedObject(1, {{"v", DW(2)}})));

  // The store cache answers the next transaction without the store below.
  inner_->ClearCalls();
  t = Begin();
  ASSERT_NE(Select(*t, 1), nullptr);
  EXPECT_EQ(inner_->Calls(), std::vector<std::string>{"Begin"});
}

// The contract of every store, under the core's rules (the suite's objects pass through) and under
// rules that cache and write back everything.
DmlTest::StoreUnderTest Caching(const char* name, uint32_t capacity, uint32_t flags, bool on_workers, bool core) {
  return {name, [=](Por::Construction::UnitFactory& factory) -> std::unique_ptr<Dml::ObjectStore> {
            DmlTest::TestStoreOptions options;
            options.complete_on_worker = on_workers;
            auto inner = std::make_unique<DmlTest::TestObjectStore>(factory, options);
            if (core) return Dml::MakeWriteBackCachingObjectStore(std::move(inner), EventPattern(), factory);
            return std::make_unique<Dml::WriteBackCachingObjectStore>(
                std::move(inner), std::make_shared<Dml::StaticCachingRules>(capacity, Share(Nil()), flags), factory);
          }};
}

INSTANTIATE_TEST_SUITE_P(
    CachingStore, StoreConformance,
    testing::Values(Caching("CoreRules", 0, 2, false, true), Caching("CoreRulesOnWorkers", 0, 2, true, true),
                    Caching("WriteBack", 0, 1, false, false), Caching("WriteBackOnWorkers", 0, 1, true, false),
                    Caching("WriteBackReleasedOnWorkers", 2, 3, true, false)),
    DmlTest::StoreName);

// Transactions of several threads share one store cache; each works on objects of its own.
TEST_F(CachingStore, TransactionsShareTheStoreCacheConcurrently) {
  DmlTest::TestStoreOptions on_workers;
  on_workers.complete_on_worker = true;
  Make(std::make_shared<Dml::StaticCachingRules>(
           8, Share(Nil()), Dml::StaticCachingRules::kWrittenBack | Dml::StaticCachingRules::kReleasedAfterCommit),
       on_workers);
  constexpr uint32_t kThreads = 6;
  constexpr uint32_t kRounds = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (uint32_t thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      auto check = [&](bool ok) {
        if (!ok) failures.fetch_add(1);
      };
      for (uint32_t round = 0; round < kRounds; ++round) {
        const uint32_t n = thread * 1000 + round;
        const UnitPtr owner = Comp({{"owner", DW(thread)}});
        std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();
        check(!Create(*t, *KeyedObject(n, {{"owner", DW(thread)}, {"v", DW(0)}})));
        check(Read(*t, Request(Por::Util::CopyUnit(*owner, F()))).size() == 1);
        check(!Update(*t, n, *Patch(*KeyedObject(n, {{"owner", DW(thread)}, {"v", DW(0)}}),
                                    *KeyedObject(n, {{"owner", DW(thread)}, {"v", DW(1)}}))));
        check(!Commit(*t));
        t = Begin();
        check(Select(*t, n) != nullptr);
        check(Count(*t, Por::Util::CopyUnit(*owner, F())) == 1);
        check(!Delete(*t, n));
        check(!Commit(*t));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(Stored().empty());
}

// Transactions of several threads read, select and update the same stored objects through one
// store cache: records are copied out of it while commits put and release them. Written back and
// kept, then written back and released into a bounded part that keeps fewer records than are shared.
TEST_F(CachingStore, TransactionsShareStoredObjectsThroughTheStoreCache) {
  constexpr uint32_t kShared = 4;
  constexpr uint32_t kThreads = 6;
  constexpr uint32_t kRounds = 12;
  for (uint32_t flags : {uint32_t{Dml::StaticCachingRules::kWrittenBack},
                         uint32_t{Dml::StaticCachingRules::kWrittenBack | Dml::StaticCachingRules::kReleasedAfterCommit}}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    DmlTest::TestStoreOptions on_workers;
    on_workers.complete_on_worker = true;
    Make(std::make_shared<Dml::StaticCachingRules>(2, Share(Nil()), flags), on_workers);
    std::unique_ptr<Dml::ObjectStoreTransaction> t = Begin();
    for (uint32_t n = 0; n < kShared; ++n) ASSERT_FALSE(Create(*t, *KeyedObject(n, {{"shared", DW(1)}, {"v", DW(0)}})));
    ASSERT_FALSE(Commit(*t));
    t.reset();

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (uint32_t thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&, thread] {
        auto check = [&](bool ok) {
          if (!ok) failures.fetch_add(1);
        };
        const UnitPtr shared = Comp({{"shared", DW(1)}});
        for (uint32_t round = 0; round < kRounds; ++round) {
          const uint32_t n = (thread + round) % kShared;
          std::unique_ptr<Dml::ObjectStoreTransaction> mine = Begin();
          check(Read(*mine, Request(Por::Util::CopyUnit(*shared, F())), false).size() == kShared);
          const Dml::ObjectPtr before = Select(*mine, n);
          check(before != nullptr);
          if (before == nullptr) continue;
          const UnitPtr after = KeyedObject(n, {{"shared", DW(1)}, {"v", DW(thread * 100 + round)}});
          check(!Update(*mine, n, *Patch(*before, *after)));
          check(Count(*mine, Por::Util::CopyUnit(*shared, F())) == kShared);
          if (round % 3 != 2) check(!Commit(*mine));  // else dropped uncommitted
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Sorted(Stored()), (std::vector<uint32_t>{0, 1, 2, 3}));
    t = Begin();
    EXPECT_EQ(Sorted(Read(*t, Request(Comp({{"shared", DW(1)}})))), (std::vector<uint32_t>{0, 1, 2, 3}));
  }
}

}  // namespace
