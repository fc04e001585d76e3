// The monitoring facade over a local database: an activity's result, and its completion result
// once it has completed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "async/errors.h"
#include "por/unit_value.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_locator.h"
#include "por/value_type_index.h"
#include "tol/listening/activity_monitoring.h"
#include "tol/listening/listening_fixtures.h"
#include "tol/listening/tol_errors.h"

namespace {

using namespace TolTest;

const Common::Guid kLetters = Common::TextToGuid(std::string("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));

class Monitoring : public testing::TestWithParam<Store> {
 protected:
  void SetUp() override { db_ = OpenStore(GetParam(), dir_); }

  Common::Error GetResult(Tol::Util::ActivityMonitoringFacade& facade, const Common::Guid& id, UnitPtr& output) {
    CompletionWaiter done;
    auto job = facade.GetResult(id, output, done);
    job.reset();  // the job keeps itself until its handler has run
    return done.Wait();
  }

  TempDir dir_;
  Dml::LocalDatabase db_;
};

INSTANTIATE_TEST_SUITE_P(Stores, Monitoring, testing::ValuesIn(kStores),
                         [](const testing::TestParamInfo<Store>& info) { return std::string(info.param.name); });

TEST_P(Monitoring, GetResultReadsTheStoredResult) {
  ActivityWriter writer(*db_.editor);
  writer.Put(Record(1).Result(Comp({{"Files", DW(3)}})));
  writer.Put(Record(2));  // "Result" left nil
  UnitPtr without = MakeActivityUnit(Record(3));
  Por::Util::RemoveProperty(*without, Plain::ResultProperty());
  writer.Put(Dml::UnitPtr(std::move(without)));
  Tol::Util::ActivityMonitoringFacade facade(*db_.post_office, F());

  UnitPtr output = Str(u"untouched");
  ASSERT_FALSE(GetResult(facade, Id(1), output));
  EXPECT_TRUE(Por::Util::UnitsEqual(*output, *Comp({{"Files", DW(3)}})));
  ASSERT_FALSE(GetResult(facade, Id(2), output));
  EXPECT_EQ(Por::Util::GetValueTypeIndex(*output), Por::Type::kNil);

  output = Str(u"untouched");
  const Common::Error no_entry = GetResult(facade, Id(3), output);
  EXPECT_EQ(no_entry.GetCode(), Tol::ErrorCode::kInvalidEntry) << Text(no_entry);
  EXPECT_EQ(Common::ToUtf8(no_entry.GetText()), "TOL: The activity does not have a specific entry.");
  EXPECT_EQ(no_entry.GetNumberField("TraceLevel"), 1u);

  const Common::Error missing = GetResult(facade, kLetters, output);
  EXPECT_EQ(missing.GetCode(), Tol::ErrorCode::kActivityNotFound) << Text(missing);
  EXPECT_EQ(Common::ToUtf8(missing.GetText()),
            "TOL: An activity object with ID = '3F2504E0-4F89-11D3-9A0C-0305E82C3301' cannot be found in DML.");
  EXPECT_EQ(missing.GetNumberField("TraceLevel"), 1u);
  EXPECT_TRUE(Por::Util::UnitsEqual(*output, *Str(u"untouched")));
}

TEST_P(Monitoring, SourceMachineNarrowsTheView) {
  const Common::Guid machine = Id(0x5EC);
  Tol::Util::ActivityMonitoringFacade plain(*db_.post_office, F());
  Tol::Util::ActivityMonitoringFacade narrowed(machine, *db_.post_office, F());
  const auto is_activity = [](const Por::View::Unit& pattern) {
    return Por::Util::HasTraitWithStringValue(pattern, "Is", u"Tol::History::Plain::Activity");
  };
  const Dml::ViewSpec wide = plain.MakeActivityViewSpec(Id(1));
  EXPECT_TRUE(Por::Util::UnitsEqual(*wide.pattern, *With(Comp({{"ID", GuidU(Id(1))}}), "Is",
                                                           Str(u"Tol::History::Plain::Activity"))));
  EXPECT_FALSE(wide.options);
  const Dml::ViewSpec narrow = narrowed.MakeActivityViewSpec(Id(1));
  EXPECT_TRUE(is_activity(*narrow.pattern));
  EXPECT_TRUE(Por::Util::UnitsEqual(Por::View::UnitLocator(*narrow.pattern).Child("__source_machine").Get(),
                                    *GuidU(machine)));

  ActivityWriter writer(*db_.editor);
  writer.Put(Record(1).Result(Str(u"r")));
  UnitPtr output;
  EXPECT_EQ(GetResult(narrowed, Id(1), output).GetCode(), Tol::ErrorCode::kActivityNotFound);
  UnitPtr marked = MakeActivityUnit(Record(1).Result(Str(u"r")));
  Por::Util::AddProperty(*marked, "__source_machine", GuidU(machine), F());
  writer.Put(Dml::UnitPtr(std::move(marked)));
  ASSERT_FALSE(GetResult(narrowed, Id(1), output));
  EXPECT_TRUE(Por::Util::UnitsEqual(*output, *Str(u"r")));
}

TEST_P(Monitoring, WaitForCompletionReturnsTheCompletionResult) {
  ActivityWriter writer(*db_.editor);
  writer.Put(Record(1).State(DW(5)).Completion(Err(0x80004005, "denied")));
  writer.Put(Record(2));
  Tol::Util::ActivityMonitoringFacade facade(*db_.post_office, F());

  // Completed already: the initial report ends the wait.
  Common::Error output = Common::Error::Create(1, 0x1234);
  CompletionWaiter done;
  facade.WaitForCompletion(Id(1), output, done);
  ASSERT_FALSE(done.Wait());
  EXPECT_EQ(output.GetCode(), 0x80004005u);

  // Completed later, with success; a missing activity that appears and completes counts as well.
  Common::Error later = Common::Error::Create(1, 0x1234);
  Common::Error appearing = Common::Error::Create(1, 0x1234);
  CompletionWaiter later_done, appearing_done;
  facade.WaitForCompletion(Id(2), later, later_done);
  facade.WaitForCompletion(Id(3), appearing, appearing_done);
  writer.Put(Record(2).State(DW(3)));
  writer.Put(Record(3));
  EXPECT_EQ(later_done.Calls(), 0);
  writer.Put(Record(2).State(DW(5)).Completion(Err(0, "")));
  writer.Put(Record(3).State(DW(5)).Completion(Err(0x80070005, "later")));
  ASSERT_FALSE(later_done.Wait());
  EXPECT_FALSE(later) << Text(later);
  ASSERT_FALSE(appearing_done.Wait());
  EXPECT_EQ(appearing.GetCode(), 0x80070005u);
}

TEST_P(Monitoring, WaitForCompletionFailures) {
  ActivityWriter writer(*db_.editor);
  writer.Put(Record(1).State(DW(5)).Completion(Str(u"not an error")));
  Tol::Util::ActivityMonitoringFacade facade(*db_.post_office, F());
  Common::Error output;
  CompletionWaiter done;
  facade.WaitForCompletion(Id(1), output, done);
  const Common::Error invalid = done.Wait();
  EXPECT_EQ(invalid.GetCode(), Tol::ErrorCode::kNoCompletionResultEntry) << Text(invalid);
  EXPECT_EQ(invalid.GetCause().GetCode(), 0xFA000Au);
  EXPECT_EQ(Common::ToUtf8(invalid.GetText()),
            "TOL: There is no completion result entry in the obtained activity result. Probably, the entry is invalid.");

  // A missing activity keeps the wait going until it is cancelled.
  CompletionWaiter missing_done;
  auto job = facade.WaitForCompletion(Id(2), output, missing_done);
  writer.Put(Record(3).State(DW(5)));
  EXPECT_EQ(missing_done.Calls(), 0);
  job->Cancel();
  job.reset();
  const Common::Error cancelled = missing_done.Wait();
  EXPECT_TRUE(cancelled.HasCode(Async::kErrorCancelled)) << Text(cancelled);
  EXPECT_EQ(missing_done.Calls(), 1);
}

}  // namespace
