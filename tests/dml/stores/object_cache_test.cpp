#include "dml/stores/object_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "dml/stores/caching_rules.h"
#include "dml/object_key.h"
#include "dml/stores/migrating_cache.h"
#include "dml/support/dml_fixtures.h"
#include "por/unit_value.h"
#include "por/util/diff.h"
#include "por/util/paths.h"

namespace {

using namespace Por::Testing;
using DmlTest::KeyedObject;
using DmlTest::Share;

uint32_t NumberOf(const Dml::ObjectPtr& object) {
  return Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *object));
}

Common::Guid Id(uint32_t n) { return Dml::GetIdByKey(*DmlTest::KeyOf(n)); }

Dml::CacheRecordPtr Record(uint32_t n, std::initializer_list<Prop> more = {}) {
  return Dml::CacheRecord::MakeRead(Share(KeyedObject(n, more)), F());
}

// The "n" of each record handed over, in order.
class NumberReader : public Dml::CacheReader {
 public:
  void Read(const Dml::CacheRecordPtr& record) override {
    numbers.push_back(NumberOf(record->object));
    records.push_back(record);
  }
  std::vector<uint32_t> numbers;
  std::vector<Dml::CacheRecordPtr> records;
};

std::vector<uint32_t> Contents(Dml::ObjectCache& cache) {
  NumberReader reader;
  cache.ForEach(reader);
  return reader.numbers;
}

Dml::CacheRecordPtr Found(Dml::ObjectCache& cache, uint32_t n) {
  Dml::Impl::SingleObjectReader reader;
  const bool found = cache.Find(Id(n), reader);
  EXPECT_EQ(found, reader.GetRecord() != nullptr);
  return reader.GetRecord();
}

TEST(CacheRecords, ReadAndCreatedRecords) {
  Dml::ObjectPtr stored = Share(KeyedObject(3));
  Dml::CacheRecordPtr read = Dml::CacheRecord::MakeRead(stored, F());
  EXPECT_EQ(read->id, Id(3));
  EXPECT_EQ(read->object, stored);
  EXPECT_EQ(read->baseline, stored);
  EXPECT_EQ(read->state, Dml::CacheRecord::Read);
  EXPECT_TRUE(read->IsAlive());
  EXPECT_FALSE(read->IsDirty());

  Dml::CacheRecordPtr created = Dml::CacheRecord::MakeCreated(*stored, F());
  EXPECT_EQ(created->id, Id(3));
  EXPECT_NE(created->object, stored);
  EXPECT_EQ(created->baseline, nullptr);
  EXPECT_EQ(created->state, Dml::CacheRecord::Created);
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*created->key, *DmlTest::KeyOf(3)));

  // Marking created again keeps the baseline: the commit turns it into a change of the stored one.
  read->MarkDeleted();
  EXPECT_TRUE(read->IsDirty());
  EXPECT_FALSE(read->IsAlive());
  read->MarkCreated(Share(KeyedObject(3, {{"v", DW(1)}})));
  EXPECT_EQ(read->baseline, stored);
  EXPECT_TRUE(read->IsAlive());

  for (auto make : std::vector<std::function<void()>>{
           [] { Dml::CacheRecord::MakeRead(Share(Comp({{"n", DW(1)}})), F()); },
           [] { Dml::CacheRecord::MakeCreated(*Comp({{"n", DW(1)}}), F()); }}) {
    try {
      make();
      ADD_FAILURE() << "an object without a key was cached";
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.GetCode(), 0xFC000Au);
    }
  }
}

TEST(ObjectCaches, LimitedCacheOrderIsByPut) {
  struct Case {
    const char* name;
    uint32_t capacity;
    std::function<void(Dml::LimitedCache&)> steps;
    std::vector<uint32_t> expected;  // front first
  };
  const std::vector<Case> cases = {
      {"a put again moves to the front", 2,
       [](Dml::LimitedCache& c) {
         for (uint32_t n : {1, 2, 1, 3}) c.Put(Record(n));
       },
       {3, 1}},
      {"a find does not reorder", 2,
       [](Dml::LimitedCache& c) {
         c.Put(Record(1));
         c.Put(Record(2));
         EXPECT_NE(Found(c, 1), nullptr);
         c.Put(Record(3));
       },
       {3, 2}},
      {"capacity 0 keeps nothing", 0,
       [](Dml::LimitedCache& c) {
         EXPECT_FALSE(c.Put(Record(1)));
         EXPECT_EQ(Found(c, 1), nullptr);
       },
       {}},
  };
  for (const Case& c : cases) {
    Dml::LimitedCache cache(c.capacity, F());
    c.steps(cache);
    EXPECT_EQ(Contents(cache), c.expected) << c.name;
  }
}

// What the unbounded and the bounded cache share.
TEST(ObjectCaches, UpdateRemoveAndMatching) {
  struct Kind {
    const char* name;
    std::function<std::unique_ptr<Dml::ObjectCache>()> make;
  };
  const std::vector<Kind> kinds = {{"basic", [] { return std::make_unique<Dml::BasicCache>(F()); }},
                                   {"limited", [] { return std::make_unique<Dml::LimitedCache>(8, F()); }}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<Dml::ObjectCache> cache = kind.make();
    for (uint32_t n : {2, 1, 3}) cache->Put(Record(n, {{"kind", Str(n % 2 != 0 ? u"odd" : u"even")}}));

    UnitPtr old1 = KeyedObject(1, {{"kind", Str(u"odd")}});
    UnitPtr new1 = KeyedObject(1, {{"kind", Str(u"even")}});
    EXPECT_FALSE(cache->Update(Id(1), *Por::Util::CreatePackedDiff(*old1, *new1, F())));
    EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*Found(*cache, 1)->object, *new1));

    Common::Error absent = cache->Update(Id(9), *Por::Util::CreatePackedDiff(*old1, *new1, F()));
    EXPECT_EQ(absent.GetCode(), 0xFC0001u);
    EXPECT_EQ(absent.GetText(), u"Object not found in cache.");
    EXPECT_EQ(absent.GetNumberField("TraceLevel"), 1u);

    Common::Error unpacked = cache->Update(Id(1), *Comp({{"kind", Str(u"odd")}}));
    EXPECT_TRUE(unpacked);
    EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*Found(*cache, 1)->object, *new1)) << "a failed update changed the image";

    NumberReader even;
    cache->ForEachMatching(Share(Comp({{"kind", Str(u"even")}})), even);
    std::sort(even.numbers.begin(), even.numbers.end());
    EXPECT_EQ(even.numbers, (std::vector<uint32_t>{1, 2}));
    NumberReader none;
    cache->ForEachMatching(nullptr, none);
    EXPECT_TRUE(none.numbers.empty());
    NumberReader all;
    cache->ForEachMatching(Share(Nil()), all);
    EXPECT_EQ(all.numbers.size(), 3u);

    EXPECT_FALSE(cache->Remove(Id(9)));
    EXPECT_FALSE(cache->Remove(Id(2)));
    EXPECT_FALSE(cache->Release(Id(3)));
    EXPECT_EQ(Contents(*cache), std::vector<uint32_t>{1});
  }
  // The unbounded cache reports in id order (GUID order: the first field compares first).
  Dml::BasicCache basic(F());
  for (uint32_t n : {3, 1, 2}) {
    Common::Guid id;
    id.data1 = n;
    id.data4[7] = static_cast<uint8_t>(10 - n);
    basic.Put(Dml::CacheRecord::MakeRead(Share(With(Comp({{"n", DW(n)}}), "PrimaryKey", GuidU(id))), F()));
  }
  EXPECT_EQ(Contents(basic), (std::vector<uint32_t>{1, 2, 3}));
}

// A second cache whose puts fail.
class RefusingCache : public Dml::BasicCache {
 public:
  RefusingCache() : BasicCache(F()) {}
  Common::Error Put(const Dml::CacheRecordPtr&) override { return Common::Error::Create(0x1, 0xFC0042); }
};

TEST(ObjectCaches, MigratingCache) {
  auto first = std::make_shared<Dml::BasicCache>(F());
  auto second = std::make_shared<Dml::ThreadSafeCache>(std::make_shared<Dml::BasicCache>(F()));
  Dml::Impl::MigratingCache cache(first, second);

  // The same id in both is reported once, with the first cache's record.
  first->Put(Record(1, {{"from", Str(u"first")}}));
  second->Put(Record(1, {{"from", Str(u"second")}}));
  second->Put(Record(2));
  NumberReader reader;
  cache.ForEach(reader);
  ASSERT_EQ(reader.numbers, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(reader.records[0], Found(*first, 1));

  // A find of a record only the second cache holds copies it into the first; an update through the
  // migrating cache then changes the copy only.
  Dml::CacheRecordPtr original = Found(*second, 2);
  Dml::CacheRecordPtr copy = Found(cache, 2);
  EXPECT_NE(copy, original);
  EXPECT_EQ(copy->object, original->object);
  EXPECT_EQ(Found(*first, 2), copy);
  UnitPtr changed = KeyedObject(2, {{"v", DW(5)}});
  EXPECT_FALSE(cache.Update(Id(2), *Por::Util::CreatePackedDiff(*KeyedObject(2), *changed, F())));
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*Found(*first, 2)->object, *changed));
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*Found(*second, 2)->object, *KeyedObject(2)));

  // Release moves from the first into the second; an id only the second holds stays there.
  second->Put(Record(3));
  EXPECT_FALSE(cache.Release(Id(2)));
  EXPECT_EQ(Found(*first, 2), nullptr);
  EXPECT_EQ(Found(*second, 2), copy);
  EXPECT_FALSE(cache.Release(Id(3)));
  EXPECT_NE(Found(*second, 3), nullptr);

  // Remove takes from both and succeeds for an id held nowhere; Update of it fails.
  EXPECT_FALSE(cache.Remove(Id(1)));
  EXPECT_EQ(Found(*first, 1), nullptr);
  EXPECT_EQ(Found(*second, 1), nullptr);
  EXPECT_FALSE(cache.Remove(Id(9)));
  EXPECT_EQ(cache.Update(Id(9), *Por::Util::CreateEmptyDiff(F())).GetCode(), 0xFC0001u);

  // A failed migration only loses the record from the first cache.
  auto refusing = std::make_shared<RefusingCache>();
  Dml::Impl::MigratingCache failing(first, refusing);
  first->Put(Record(4));
  EXPECT_FALSE(failing.Release(Id(4)));
  EXPECT_EQ(Found(*first, 4), nullptr);
}

TEST(CachingRules, StaticRules) {
  struct Case {
    uint32_t flags;
    bool written_back;
    bool released;
  };
  UnitPtr object = KeyedObject(1);
  for (const Case& c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}, Case{3, true, true},
                        Case{0xFFFFFFFE, false, true}}) {
    Dml::StaticCachingRules rules(5, Share(Nil()), c.flags);
    EXPECT_EQ(rules.IsWrittenBack(*object), c.written_back) << c.flags;
    EXPECT_EQ(rules.IsReleasedAfterCommit(*object), c.released) << c.flags;
    EXPECT_EQ(rules.GetLimitedCapacity(), 5u);
    EXPECT_TRUE(rules.IsCacheable(*object));
  }
  UnitPtr event = Comp({});
  Trait(*event, "Is", Str(u"EventManagement::Event"));
  Dml::StaticCachingRules events(0, Share(std::move(event)), 2);
  UnitPtr raised = KeyedObject(1);
  Trait(*raised, "Is", Str(u"EventManagement::Event"));
  EXPECT_TRUE(events.IsCacheable(*raised));
  EXPECT_FALSE(events.IsCacheable(*KeyedObject(1)));

  try {
    Dml::StaticCachingRules(0, nullptr, 2);
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xFC0034u);
    EXPECT_EQ(error.GetText(), u"Invalid argument.");
  }
}

}  // namespace
