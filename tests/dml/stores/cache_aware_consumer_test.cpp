#include "dml/stores/cache_aware_consumer.h"

#include <gtest/gtest.h>

#include "dml/object_key.h"
#include "dml/support/dml_fixtures.h"
#include "por/unit_value.h"
#include "por/util/paths.h"

namespace {

using namespace Por::Testing;
using DmlTest::CollectingConsumer;
using DmlTest::KeyedObject;
using DmlTest::Share;

uint32_t NumberOf(const Dml::ObjectPtr& object) {
  return Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".n", *object));
}

// A record of KeyedObject(n) with "kind": as read from the store below, then changed as `change` says.
enum class Change { kNone, kCreated, kUpdatedAway, kUpdatedBack, kDeleted, kClean };
Dml::CacheRecordPtr RecordOf(uint32_t n, const char16_t* kind, Change change) {
  Dml::CacheRecordPtr record = Dml::CacheRecord::MakeRead(Share(KeyedObject(n, {{"kind", Str(kind)}})), F());
  switch (change) {
    case Change::kNone: break;
    case Change::kCreated:
      record = Dml::CacheRecord::MakeCreated(*KeyedObject(n, {{"kind", Str(kind)}}), F());
      break;
    case Change::kUpdatedAway:  // now "other", stored as `kind`
      record->object = Share(KeyedObject(n, {{"kind", Str(u"other")}}));
      record->MarkUpdated();
      break;
    case Change::kUpdatedBack:  // stored as "other", now `kind`, then committed and clean
      record->baseline = Share(KeyedObject(n, {{"kind", Str(u"other")}}));
      record->MarkClean();
      break;
    case Change::kDeleted: record->MarkDeleted(); break;
    case Change::kClean: record->MarkClean(); break;
  }
  return record;
}

// Which cached records a read of {"kind": "odd"} delivers, and which ids the store below must
// leave out.
TEST(CacheAwareConsumer, CollectsTheCachedAnswerAndTheIdsToLeaveOut) {
  struct Case {
    const char* name;
    const char16_t* kind;
    Change change;
    bool delivered;
    bool left_out;
  };
  const Case cases[] = {
      {"read, matching", u"odd", Change::kNone, true, true},
      {"read, not matching", u"even", Change::kNone, false, false},
      {"clean, not matching", u"even", Change::kClean, false, false},
      {"created, matching", u"odd", Change::kCreated, true, true},
      {"created, not matching", u"even", Change::kCreated, false, true},
      {"updated so that it no longer matches", u"odd", Change::kUpdatedAway, false, true},
      {"clean, differs from the stored image", u"even", Change::kUpdatedBack, false, true},
      {"deleted, matching", u"odd", Change::kDeleted, false, true},
      {"deleted, not matching", u"even", Change::kDeleted, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectingConsumer target;
    Dml::ReportSpecification request = DmlTest::Request(Comp({{"kind", Str(u"odd")}}));
    Dml::Impl::CacheAwareObjectConsumer consumer(target, request);
    Dml::CacheRecordPtr record = RecordOf(7, c.kind, c.change);
    consumer.Read(record);
    EXPECT_EQ(target.objects.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(target.objects[0], record->object);
    }
    EXPECT_EQ(consumer.GetIds().count(record->id), c.left_out ? 1u : 0u);
  }
}

TEST(CacheAwareConsumer, RecordsTheRequestLeavesOutTakeNoPart) {
  CollectingConsumer target;
  Dml::ReportSpecification request = DmlTest::Request(Comp({}));
  auto ids = std::make_shared<Dml::ReportSpecification::KeySet>();
  ids->insert(Dml::GetObjectId(*KeyedObject(1)));
  request.AddKeys(ids);
  Dml::Impl::CacheAwareObjectConsumer consumer(target, request);
  consumer.Read(RecordOf(1, u"odd", Change::kCreated));
  consumer.Read(RecordOf(2, u"odd", Change::kCreated));
  ASSERT_EQ(target.objects.size(), 1u);
  EXPECT_EQ(NumberOf(target.objects[0]), 2u);
  EXPECT_EQ(consumer.GetIds(), (Dml::ReportSpecification::KeySet{Dml::GetObjectId(*KeyedObject(2))}));
}

// The store below's answer: objects the cache answers for are dropped, the others passed on.
TEST(CacheAwareConsumer, DropsStoredObjectsTheCacheAnswersFor) {
  CollectingConsumer target;
  Dml::ReportSpecification request = DmlTest::Request(Comp({{"kind", Str(u"odd")}}));
  Dml::Impl::CacheAwareObjectConsumer consumer(target, request);
  consumer.Read(RecordOf(1, u"odd", Change::kDeleted));
  consumer.Read(RecordOf(2, u"odd", Change::kUpdatedAway));
  consumer.Read(RecordOf(3, u"odd", Change::kNone));
  target.objects.clear();
  for (uint32_t n = 1; n <= 4; ++n) consumer.Consume(Share(KeyedObject(n, {{"kind", Str(u"odd")}})));
  ASSERT_EQ(target.objects.size(), 1u);
  EXPECT_EQ(NumberOf(target.objects[0]), 4u);
  try {
    consumer.Consume(Share(Comp({{"n", DW(5)}})));
    ADD_FAILURE() << "an object without a key was passed on";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xFC000Au);
  }
}

}  // namespace
