#include "dml/stores/write_back_commit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dml/object_key.h"
#include "dml/stores/per_transaction_cache.h"
#include "dml/support/dml_fixtures.h"
#include "por/unit_value.h"
#include "por/util/apply_diff.h"
#include "por/util/diff.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/properties.h"

namespace {

using namespace Por::Testing;
using DmlTest::KeyedObject;
using DmlTest::RunSync;
using DmlTest::Share;

// Records the writes and the commit it receives ("Create 1", "Update 1", "Update 1 EmptyDiff",
// "Delete 1", "Commit"; the number is the object's); every call succeeds inside the call
// unless told otherwise.
class RecordingTransaction : public Dml::ObjectStoreTransaction {
 public:
  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& handler) override {
    return Note("Create " + Number(Dml::GetObjectKey(object)), handler);
  }
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& key, const Por::View::Unit& patch,
                                           const Dml::ModificationResultPtr&, Async::ActionHandler& handler) override {
    patches.push_back(Por::Util::CopyUnitShared(patch, F()));
    return Note("Update " + Number(key) + (Por::Util::IsEmptyDiff(patch) ? " EmptyDiff" : ""), handler);
  }
  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& key, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& handler) override {
    return Note("Delete " + Number(key), handler);
  }
  std::shared_ptr<Async::Job> ReadCount(const Dml::ReportSpecification&, Dml::ObjectConsumer&,
                                        Async::ActionHandler& handler) const override {
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> ReadObjects(const Dml::ReportSpecification&, Dml::ObjectConsumer&,
                                          Async::ActionHandler& handler) const override {
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> BeginIteration(const Dml::ReportSpecification&, std::unique_ptr<Dml::ObjectIterator>&,
                                             Async::ActionHandler& handler) const override {
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit&, Dml::ObjectConsumer&,
                                                Async::ActionHandler& handler) const override {
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override { return Note("Commit", handler); }
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override { return Note("Rollback", handler); }

  std::vector<std::string> calls;
  std::vector<std::shared_ptr<const Por::View::Unit>> patches;
  // The call that fails (with 0xFC0042), by its log text.
  std::string failing;

 private:
  // The keys are GUIDs whose first field is the object's number.
  static std::string Number(const Por::View::Unit& key) {
    return std::to_string(Por::Util::GetUnitValue<Common::Guid>(key).data1);
  }
  std::shared_ptr<Async::Job> Note(const std::string& call, Async::ActionHandler& handler) {
    calls.push_back(call);
    return Async::CompleteWithResult(call == failing ? Common::Error::Create(0x1, 0xFC0042) : Common::Error(),
                                     handler);
  }
};

Common::Guid Id(uint32_t n) { return Dml::GetIdByKey(*DmlTest::KeyOf(n)); }

Dml::CacheRecordPtr Found(Dml::ObjectCache& cache, uint32_t n) {
  Dml::Impl::SingleObjectReader reader;
  cache.Find(Id(n), reader);
  return reader.GetRecord();
}

// A store cache, one transaction's cache over it, and the inner transaction its commit writes to.
struct CommitFixture {
  CommitFixture(uint32_t flags, uint32_t capacity = 4)
      : rules(std::make_shared<Dml::StaticCachingRules>(capacity, Share(Nil()), flags)),
        store_cache(Dml::Impl::MakeStoreCache(capacity, F())),
        cache(std::make_unique<Dml::Impl::PerTransactionCache>(store_cache, F())) {}

  // A record as the caching store makes it for an object the inner store holds.
  Dml::CacheRecordPtr Stored(uint32_t n, std::initializer_list<Prop> more = {}) {
    Dml::CacheRecordPtr record = Dml::CacheRecord::MakeRead(Share(KeyedObject(n, more)), F());
    cache->Put(record);
    return record;
  }
  Dml::CacheRecordPtr Created(uint32_t n, std::initializer_list<Prop> more = {}) {
    Dml::CacheRecordPtr record = Dml::CacheRecord::MakeCreated(*KeyedObject(n, more), F());
    cache->Put(record);
    return record;
  }
  static void Change(Dml::CacheRecord& record, UnitPtr image) {
    record.MarkUpdated();
    record.object = Share(std::move(image));
  }

  Common::Error Commit() {
    return RunSync([&](Async::ActionHandler& h) { return cache->Commit(rules, inner, h); });
  }
  // The next transaction's cache.
  void Next() { cache = std::make_unique<Dml::Impl::PerTransactionCache>(store_cache, F()); }

  std::shared_ptr<Dml::StaticCachingRules> rules;
  Dml::ObjectCachePtr store_cache;
  std::unique_ptr<Dml::Impl::PerTransactionCache> cache;
  RecordingTransaction inner;
};

using Calls = std::vector<std::string>;
constexpr uint32_t kWriteBack = Dml::StaticCachingRules::kWrittenBack;
constexpr uint32_t kRelease = Dml::StaticCachingRules::kReleasedAfterCommit;

TEST(WriteBackCommit, CallsReachingTheInnerTransaction) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::function<void(CommitFixture&)> setup;
    Calls expected;
  };
  const std::vector<Case> cases = {
      {"created then deleted", kWriteBack, [](CommitFixture& f) { f.Created(1)->MarkDeleted(); }, {"Commit"}},
      {"created, written back", kWriteBack, [](CommitFixture& f) { f.Created(1); }, {"Create 1", "Commit"}},
      {"created, kept in memory", kRelease, [](CommitFixture& f) { f.Created(1); }, {"Commit"}},
      {"stored, deleted and created again, written back", kWriteBack,
       [](CommitFixture& f) {
         Dml::CacheRecordPtr record = f.Stored(1);
         record->MarkDeleted();
         record->MarkCreated(Share(KeyedObject(1, {{"v", DW(2)}})));
       },
       {"Update 1", "Commit"}},
      {"stored, deleted and created again, kept in memory", kRelease,
       [](CommitFixture& f) {
         Dml::CacheRecordPtr record = f.Stored(1);
         record->MarkDeleted();
         record->MarkCreated(Share(KeyedObject(1, {{"v", DW(2)}})));
       },
       {"Delete 1", "Commit"}},
      {"updated back to its stored image", kWriteBack,
       [](CommitFixture& f) { CommitFixture::Change(*f.Stored(1), KeyedObject(1)); },
       {"Update 1 EmptyDiff", "Commit"}},
      {"stored and updated, rules that do not write back", kRelease,
       [](CommitFixture& f) { CommitFixture::Change(*f.Stored(1), KeyedObject(1, {{"v", DW(2)}})); },
       {"Update 1", "Commit"}},
      {"stored and deleted", kRelease, [](CommitFixture& f) { f.Stored(1)->MarkDeleted(); }, {"Delete 1", "Commit"}},
      {"stored and only read", kWriteBack, [](CommitFixture& f) { f.Stored(1); }, {"Commit"}},
      {"writes first, in id order, then deletes", kWriteBack,
       [](CommitFixture& f) {
         f.Stored(3)->MarkDeleted();
         f.Created(2);
         CommitFixture::Change(*f.Stored(1), KeyedObject(1, {{"v", DW(2)}}));
         f.Created(4)->MarkDeleted();
       },
       {"Update 1", "Create 2", "Delete 3", "Commit"}},
  };
  for (const Case& c : cases) {
    CommitFixture fixture(c.flags);
    c.setup(fixture);
    EXPECT_FALSE(fixture.Commit()) << c.name;
    EXPECT_EQ(fixture.inner.calls, c.expected) << c.name;
  }
}

TEST(WriteBackCommit, UpdatesCarryTheDiffFromTheStoredImage) {
  CommitFixture fixture(kRelease);
  UnitPtr changed = KeyedObject(1, {{"v", DW(2)}, {"w", Str(u"x")}});
  CommitFixture::Change(*fixture.Stored(1, {{"v", DW(1)}}), Por::Util::CopyUnit(*changed, F()));
  ASSERT_FALSE(fixture.Commit());
  ASSERT_EQ(fixture.inner.patches.size(), 1u);
  UnitPtr applied = Por::Util::ApplyDiff(*KeyedObject(1, {{"v", DW(1)}}), *fixture.inner.patches[0], F());
  EXPECT_TRUE(Dml::EqualIgnoringTimestamp(*applied, *changed));
}

TEST(WriteBackCommit, StoreCacheAfterTheCommit) {
  // Kept and not released: found by the next transaction as clean, its baseline the committed
  // image, so a later change is written from there.
  CommitFixture kept(kWriteBack);
  kept.Created(1);
  kept.Stored(2)->MarkDeleted();
  ASSERT_FALSE(kept.Commit());
  kept.Next();
  Dml::CacheRecordPtr committed = Found(*kept.cache, 1);
  ASSERT_NE(committed, nullptr);
  EXPECT_EQ(committed->state, Dml::CacheRecord::Clean);
  EXPECT_EQ(committed->baseline, committed->object);
  EXPECT_EQ(Found(*kept.store_cache, 2), nullptr);
  CommitFixture::Change(*committed, KeyedObject(1, {{"v", DW(3)}}));
  kept.inner.calls.clear();
  ASSERT_FALSE(kept.Commit());
  EXPECT_EQ(kept.inner.calls, (Calls{"Update 1", "Commit"}));

  // Released into a bounded part of capacity 0: nothing stays, and a record deleted and created
  // again in memory no longer claims to be stored.
  CommitFixture released(kRelease, 0);
  released.Created(1);
  Dml::CacheRecordPtr recreated = released.Stored(2);
  recreated->MarkDeleted();
  recreated->MarkCreated(Share(KeyedObject(2, {{"v", DW(2)}})));
  ASSERT_FALSE(released.Commit());
  EXPECT_EQ(Found(*released.store_cache, 1), nullptr);
  EXPECT_EQ(Found(*released.store_cache, 2), nullptr);
  EXPECT_EQ(recreated->baseline, nullptr);

  // A record copied from the store cache and left alone is neither written nor put back; it is
  // released when the rules say so.
  for (uint32_t flags : {kWriteBack, kWriteBack | kRelease}) {
    CommitFixture fixture(flags);
    Dml::CacheRecordPtr original = Dml::CacheRecord::MakeRead(Share(KeyedObject(5)), F());
    original->MarkClean();
    fixture.store_cache->Put(original);
    ASSERT_NE(Found(*fixture.cache, 5), nullptr);
    ASSERT_FALSE(fixture.Commit());
    EXPECT_EQ(fixture.inner.calls, Calls{"Commit"});
    Dml::CacheRecordPtr after = Found(*fixture.store_cache, 5);
    ASSERT_NE(after, nullptr);  // released records move to the bounded part
    EXPECT_EQ(after == original, (flags & kRelease) == 0) << flags;
  }
}

TEST(WriteBackCommit, AFailureLeavesTheStoreCacheAlone) {
  for (const std::string failing : {"Create 1", "Delete 2", "Commit"}) {
    CommitFixture fixture(kWriteBack);
    Dml::CacheRecordPtr old = Dml::CacheRecord::MakeRead(Share(KeyedObject(3)), F());
    old->MarkClean();
    fixture.store_cache->Put(old);
    fixture.Created(1);
    fixture.Stored(2)->MarkDeleted();
    CommitFixture::Change(*Found(*fixture.cache, 3), KeyedObject(3, {{"v", DW(1)}}));
    fixture.inner.failing = failing;
    EXPECT_EQ(fixture.Commit().GetCode(), 0xFC0042u) << failing;
    EXPECT_EQ(fixture.inner.calls.back(), failing);
    EXPECT_EQ(Found(*fixture.store_cache, 1), nullptr) << failing;
    EXPECT_EQ(Found(*fixture.store_cache, 3), old) << failing;
    EXPECT_EQ(old->state, Dml::CacheRecord::Clean);
  }
}

}  // namespace
