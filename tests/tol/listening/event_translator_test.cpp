// The translator and the job's readers called directly, with records, keys and diffs no store
// would deliver: each change that cannot be read throws a clear error out of the reader call, and
// the next change is handled again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dml/post_office.h"
#include "por/util/properties.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_locator.h"
#include "tol/listening/activity_event_translator.h"
#include "tol/listening/activity_listen_job.h"
#include "tol/listening/listening_fixtures.h"

namespace {

using namespace TolTest;
using DmlTest::ErrorOf;

// A post office the job is never started on.
class UnusedPostOffice : public Dml::PostOffice {
 public:
  std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec&, Dml::ReportReader&, std::unique_ptr<Dml::Subscription>&,
                                        Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(Common::Error::Create(1, 0xFC0001), handler);
  }
  std::shared_ptr<Async::Job> Report(const Dml::ViewSpec&, Dml::ReportReader&, Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(Common::Error::Create(1, 0xFC0001), handler);
  }
};

UnitPtr Without(const Record& record, const Por::NameRef& name) {
  UnitPtr unit = MakeActivityUnit(record);
  Por::Util::RemoveProperty(*unit, name);
  return unit;
}

UnitPtr Diff(const Record& before, const Record& after) {
  return Por::Util::CreatePackedDiff(*MakeActivityUnit(before), *MakeActivityUnit(after), F());
}

struct HostileCase {
  const char* name;
  std::function<void(Runtime::ActivityListenJob&)> change;
  uint32_t code;
};

TEST(ActivityEventTranslator, HostileChangesThrowClearErrors) {
  const Record running(1);
  const HostileCase cases[] = {
      {"KeyNotAGuid", [](Runtime::ActivityListenJob& job) { job.OnUpdated(*Str(u"1"), *Diff(Record(1), Record(1))); },
       0xFA000A},
      {"DeletionKeyNotAGuid", [](Runtime::ActivityListenJob& job) { job.OnDeleted(*Comp({})); }, 0xFA000A},
      {"IdNotAGuid",
       [](Runtime::ActivityListenJob& job) {
         UnitPtr record = MakeActivityUnit(Record(2));
         Set(*record, "ID", DW(2));
         job.OnCreated(*record);
       },
       0xFA000A},
      {"DiffNotPacked", [](Runtime::ActivityListenJob& job) { job.OnUpdated(*GuidU(Id(1)), *Comp({})); }, 0xFA000C},
      {"WatchedPropertyMissingFromNewRecord",
       [](Runtime::ActivityListenJob& job) { job.OnCreated(*Without(Record(3), Plain::ResultProperty())); }, 0xFA0020},
      {"WatchedPropertyOnlyInTheNewRecord",
       [](Runtime::ActivityListenJob& job) {
         job.OnCreated(*MakeActivityUnit(Record(4)));
         const UnitPtr before = MakeActivityUnit(Record(4));
         const UnitPtr without = Without(Record(4), Plain::ProgressProperty());
         // The stored record loses "Progress", then gets one back.
         job.OnUpdated(*GuidU(Id(4)), *Por::Util::CreatePackedDiff(*before, *without, F()));
         job.OnUpdated(*GuidU(Id(4)), *Por::Util::CreatePackedDiff(*without, *MakeActivityUnit(Record(4).Progress(DW(1))), F()));
       },
       0xFA0020},
      {"StateNotADWord",
       [](Runtime::ActivityListenJob& job) { job.OnUpdated(*GuidU(Id(1)), *Diff(Record(1), Record(1).State(Str(u"x")))); },
       0xFA000A},
      {"IdRemovedByTheUpdate",
       [](Runtime::ActivityListenJob& job) {
         const UnitPtr without = Without(Record(5), Plain::IDProperty());
         job.OnCreated(*MakeActivityUnit(Record(5)));
         job.OnUpdated(*GuidU(Id(5)),
                       *Por::Util::CreatePackedDiff(*MakeActivityUnit(Record(5)), *Without(Record(5).Result(DW(1)), Plain::IDProperty()), F()));
       },
       0xFA000D},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingListener listener;
    UnusedPostOffice office;
    Runtime::ActivityListenJob job(AllActivities(), listener, office, F(), Runtime::kAllActivityEvents);
    job.OnCreated(*MakeActivityUnit(running));
    const Common::Error error = ErrorOf([&] { c.change(job); });
    EXPECT_TRUE(error.HasCode(c.code)) << Text(error);
    // The job goes on with the next change.
    const size_t before = listener.Log().size();
    job.OnUpdated(*GuidU(Id(1)), *Diff(running, Record(1).Result(Str(u"after"))));
    const std::vector<std::string> log = listener.Log();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back(), "result 1");
  }
}

// Updates patch the kept record in place; one that also changes the record's traits makes a new
// record. Either way the next update starts from the newest record.
TEST(ActivityEventTranslator, UpdatesInPlaceAndThroughANewRecord) {
  RecordingListener listener;
  UnusedPostOffice office;
  Runtime::ActivityListenJob job(AllActivities(), listener, office, F(), Runtime::kAllActivityEvents);
  job.OnCreated(*MakeActivityUnit(Record(1)));
  const size_t created = listener.Log().size();
  UnitPtr traited = MakeActivityUnit(Record(1).Result(DW(7)));
  Trait(*traited, "t", DW(1));
  job.OnUpdated(*GuidU(Id(1)), *Por::Util::CreatePackedDiff(*MakeActivityUnit(Record(1)), *traited, F()));
  UnitPtr progressed = MakeActivityUnit(Record(1).Result(DW(7)).Progress(DW(3)));
  Trait(*progressed, "t", DW(1));
  job.OnUpdated(*GuidU(Id(1)), *Por::Util::CreatePackedDiff(*traited, *progressed, F()));
  job.OnUpdated(*GuidU(Id(1)), *Por::Util::CreatePackedDiff(*progressed, *progressed, F()));
  const std::vector<std::string> log = listener.Log();
  ASSERT_EQ(log.size(), created + 2);
  EXPECT_EQ(log[created], "result 1");
  EXPECT_EQ(log[created + 1], "progress 1");
  EXPECT_TRUE(Por::Util::UnitsEqual(*listener.Value(created + 1),
                                    Por::View::UnitLocator(*progressed).Child(Plain::ProgressProperty()).Get()));
}

TEST(ActivityEventTranslator, ManyActivitiesEachKeepTheirOwnRecord) {
  RecordingListener listener;
  UnusedPostOffice office;
  Runtime::ActivityListenJob job(AllActivities(), listener, office, F(), Runtime::kResultEvents);
  constexpr uint32_t kCount = 1000;
  for (uint32_t n = 0; n < kCount; ++n) job.OnReport(*MakeActivityUnit(Record(n)));
  for (uint32_t n = kCount; n-- > 0;) {
    job.OnUpdated(*GuidU(Id(n)), *Diff(Record(n), Record(n).State(DW(5)).Result(DW(n))));
  }
  const std::vector<std::string> log = listener.Log();
  ASSERT_EQ(log.size(), kCount * 4 + kCount * 2);
  EXPECT_EQ(log[kCount * 4], "result " + std::to_string(kCount - 1));
  EXPECT_EQ(log.back(), "completed 0");
  EXPECT_TRUE(Por::Util::UnitsEqual(*listener.Value(kCount * 4), *DW(kCount - 1)));
}

}  // namespace
