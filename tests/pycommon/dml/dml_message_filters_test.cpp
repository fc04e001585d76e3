#include "pycommon/dml/dml_message_filters.h"

#include <gtest/gtest.h>

#include "dml/support/dml_fixtures.h"

namespace PyBind {
namespace {

using DmlTest::KeyedObject;
using DmlTest::KeyOf;
using namespace Por::Testing;

// Object n, with a root trait "Source" when `sourced`.
UnitPtr Object(uint32_t n, bool sourced) {
  UnitPtr object = KeyedObject(n);
  if (sourced) Trait(*object, "Source", Str(u"site"));
  return object;
}

TEST(MessageFilters, ChosenByReportFlagAndSyncSite) {
  const UnitPtr plain = Object(1, false);
  const UnitPtr sourced = Object(2, true);
  // Which reported objects pass, and whether a change of an unseen object passes.
  struct Case {
    bool subscribe;
    int32_t report_flag;
    int32_t syncsite;
    bool plain_reported, sourced_reported, unseen_update;
  } cases[] = {
      {false, kReportUnset, kSyncSiteNone, true, true, true},
      {false, kReportUnset, kSyncSiteSource, false, true, true},
      {true, kReportOn, kSyncSiteNone, true, true, true},
      {true, kReportUnset, kSyncSiteNone, false, false, true},
      {true, kReportOff, kSyncSiteNone, false, false, true},
      {true, kReportOn, kSyncSiteNoSource, true, false, false},
      {true, kReportOff, kSyncSiteNoSource, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.subscribe << " " << c.report_flag << " " << c.syncsite);
    std::shared_ptr<MessageFilter> filter =
        c.subscribe ? MakeSubscribeFilter(c.report_flag, c.syncsite) : MakeReportFilter(c.syncsite);
    EXPECT_EQ(filter->AcceptReport(*plain), c.plain_reported);
    EXPECT_EQ(filter->AcceptReport(*sourced), c.sourced_reported);
    EXPECT_EQ(filter->AcceptUpdated(*KeyOf(9), *Nil()), c.unseen_update);
    EXPECT_EQ(filter->AcceptDeleted(*KeyOf(9)), c.unseen_update);
  }
}

TEST(MessageFilters, DynamicSyncSiteFollowsOnlyObjectsSeenPassing) {
  SyncSiteDynamicFilter filter(/*report=*/false, kSyncSiteSource);
  // Seen in the initial report, though the report itself is not passed on.
  EXPECT_FALSE(filter.AcceptReport(*Object(1, true)));
  EXPECT_FALSE(filter.AcceptReport(*Object(2, false)));
  EXPECT_TRUE(filter.AcceptCreated(*Object(3, true)));
  EXPECT_FALSE(filter.AcceptCreated(*Object(4, false)));

  const UnitPtr diff = Nil();
  EXPECT_TRUE(filter.AcceptUpdated(*KeyOf(1), *diff));
  EXPECT_FALSE(filter.AcceptUpdated(*KeyOf(2), *diff));
  EXPECT_TRUE(filter.AcceptUpdated(*KeyOf(3), *diff));
  EXPECT_FALSE(filter.AcceptUpdated(*KeyOf(4), *diff));
  EXPECT_FALSE(filter.AcceptUpdated(*KeyOf(5), *diff));  // existed before, never reported

  EXPECT_TRUE(filter.AcceptDeleted(*KeyOf(1)));
  EXPECT_FALSE(filter.AcceptDeleted(*KeyOf(1)));  // once only
  EXPECT_FALSE(filter.AcceptUpdated(*KeyOf(1), *diff));
  EXPECT_FALSE(filter.AcceptDeleted(*KeyOf(2)));
}

}  // namespace
}  // namespace PyBind
