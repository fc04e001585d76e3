// The listen job over a local database: the listener calls that sequences of activity writes give,
// on the in-memory store and on a second-schema file whose finished activities move to the
// "History" store, and how the job ends.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/server/core_dispatcher.h"
#include "dml/support/fake_post_office.h"
#include "por/unit_value.h"
#include "por/util/arrays.h"
#include "por/util/unit_compare.h"
#include "tol/listening/activity_listen_job.h"
#include "tol/listening/listening_fixtures.h"
#include "tol/listening/tol_errors.h"

namespace {

using namespace TolTest;

struct Step {
  bool put;
  Record record;
};
Step Put(Record record) { return Step{true, std::move(record)}; }
Step Delete(uint32_t n) { return Step{false, Record(n)}; }

enum class Issue { kNone, kLastOfThree, kInvalid };

struct ListenCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> log;
  uint32_t mask;
  bool full_objects;
  Issue issue;
};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kNewRunning = {"in 1", "progress 1", "resume 1", "result 1", "completion 1", "started 1"};

std::vector<ListenCase> Cases() {
  const Record running(1);
  return {
      {"NewRunning", {Put(running)}, kNewRunning, 7, false, Issue::kNone},
      {"ResumedIsNotStarted",
       {Put(Record(1).State(DW(2)).Issue(Arr({Str(u"a")}))),
        Put(Record(1).State(DW(1)).Issue(Arr({Str(u"a")})).Solution(Str(u"go")))},
       {"in 1", "progress 1", "resume 1", "result 1", "completion 1", "escalate 1", "resume 1"},
       7, false, Issue::kNone},
      {"ResultBeforeCompletedThenNothing",
       {Put(running), Put(Record(1).State(DW(5)).Result(Str(u"done"))),
        Put(Record(1).State(DW(5)).Result(Str(u"later"))), Delete(1)},
       Joined(kNewRunning, {"result 1", "completed 1"}), 7, false, Issue::kNone},
      {"DeletedIsOutOfInterest", {Put(running), Delete(1)}, Joined(kNewRunning, {"out 1"}), 7, false, Issue::kNone},
      {"MaskFourWatchesProgressOnly",
       {Put(running), Put(Record(1).State(DW(5)).Result(Str(u"done")))},
       {"in 1", "progress 1"}, 4, false, Issue::kNone},
      {"EscalationReportsLastElement",
       {Put(running), Put(Record(1).State(DW(2)).Issue(Arr({Str(u"a"), Str(u"b"), Str(u"c")})))},
       Joined(kNewRunning, {"escalate 1"}), 7, false, Issue::kLastOfThree},
      {"EscalationOfEmptyArray",
       {Put(running), Put(Record(1).State(DW(2)).Issue(Arr({})))},
       Joined(kNewRunning, {"escalate 1"}), 7, false, Issue::kInvalid},
      {"EscalationOfNonArray",
       {Put(running), Put(Record(1).State(DW(2)).Issue(Str(u"a")))},
       Joined(kNewRunning, {"escalate 1"}), 7, false, Issue::kInvalid},
      {"NilIdIsIgnoredAndSoAreItsChanges",
       {Put(Record(1).NilId()), Put(Record(1).NilId().State(DW(5)))}, {}, 7, false, Issue::kNone},
      {"ZeroIdCounts",
       {Put(Record(0))},
       {"in 0", "progress 0", "resume 0", "result 0", "completion 0", "started 0"}, 7, false, Issue::kNone},
      {"StringStateIsTracedAndLaterChangesReported",
       {Put(running), Put(Record(1).State(Str(u"busy"))),
        Put(Record(1).State(Str(u"busy")).Progress(Comp({{"Percent", DW(50)}})))},
       Joined(kNewRunning, {"progress 1"}), 7, false, Issue::kNone},
      {"FullObjectNotificationsStillGiveUpdates",
       {Put(running), Put(Record(1).Result(Str(u"r")))}, Joined(kNewRunning, {"result 1"}), 7, true, Issue::kNone},
      {"SecondCreationStartsAgain",
       {Put(running), Delete(1), Put(Record(1).State(DW(2)))},
       Joined(kNewRunning, {"out 1", "in 1", "progress 1", "resume 1", "result 1", "completion 1"}), 7, false,
       Issue::kNone},
  };
}

// The entries of the log that are not about the markers 98 and 99.
std::vector<std::string> WithoutMarkers(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& entry : log) {
    if (entry.size() < 3 || (entry.compare(entry.size() - 3, 3, " 98") != 0 && entry.compare(entry.size() - 3, 3, " 99") != 0)) {
      out.push_back(entry);
    }
  }
  return out;
}

class ListenJob : public testing::TestWithParam<Store> {
 protected:
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Stores, ListenJob, testing::ValuesIn(kStores),
                         [](const testing::TestParamInfo<Store>& info) { return std::string(info.param.name); });

TEST_P(ListenJob, WriteSequencesGiveTheirEvents) {
  for (const ListenCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Dml::LocalDatabase db = OpenStore(GetParam(), dir);
    RecordingListener listener;
    CompletionWaiter done;
    UnitPtr options = c.full_objects ? Comp({{"FullObjectNotifications", Bool(true)}}) : nullptr;
    auto job = std::make_shared<Runtime::ActivityListenJob>(AllActivities(std::move(options)), listener,
                                                            *db.post_office, F(), c.mask);
    job->Start(done);
    ActivityWriter writer(*db.editor);
    // Changes reach the listener in commit order: a marker's event comes after those of every
    // write before it.
    writer.Put(Record(98));
    ASSERT_TRUE(listener.WaitFor("in 98"));
    for (const Step& step : c.steps) {
      if (step.put) {
        writer.Put(step.record);
      } else {
        writer.Delete(step.record.id);
      }
    }
    writer.Put(Record(99));
    ASSERT_TRUE(listener.WaitFor("in 99"));
    const std::vector<std::string> log = listener.Log();
    EXPECT_EQ(WithoutMarkers(log), c.log);

    if (c.issue != Issue::kNone) {
      size_t at = 0;
      while (at < log.size() && log[at] != "escalate 1") ++at;
      ASSERT_LT(at, log.size());
      const auto issue = listener.Value(at);
      if (c.issue == Issue::kLastOfThree) {
        EXPECT_TRUE(Por::Util::UnitsEqual(*issue, *Str(u"c")));
      } else {
        const Common::Error error = Por::Util::GetUnitValue<Common::Error>(*issue);
        EXPECT_EQ(error.GetCode(), Tol::ErrorCode::kInvalidEntry);
        EXPECT_EQ(Common::ToUtf8(error.GetText()), "Invalid issue format.");
        EXPECT_EQ(error.GetNumberField("TraceLevel"), 1u);
      }
    }

    job->Cancel();
    const Common::Error end = done.Wait();
    EXPECT_TRUE(end.HasCode(Async::kErrorCancelled)) << Text(end);
    EXPECT_EQ(done.Calls(), 1);
    EXPECT_TRUE(listener.failures.empty());
  }
}

TEST_P(ListenJob, ReportedRecordsCountAsNew) {
  Dml::LocalDatabase db = OpenStore(GetParam(), dir_);
  ActivityWriter writer(*db.editor);
  writer.Put(Record(1));
  writer.Put(Record(2).State(DW(5)).Completion(Err(0x80004005, "denied")));
  RecordingListener listener;
  CompletionWaiter done;
  auto job = std::make_shared<Runtime::ActivityListenJob>(AllActivities(), listener, *db.post_office, F(),
                                                          Runtime::kAllActivityEvents);
  job->Start(done);
  writer.Put(Record(2).State(DW(1)));  // completed: its translator has gone
  writer.Put(Record(99));
  ASSERT_TRUE(listener.WaitFor("in 99"));
  std::vector<std::string> log = WithoutMarkers(listener.Log());
  const std::vector<std::string> second = {"in 2", "progress 2", "resume 2", "result 2", "completion 2", "completed 2"};
  // The two reported records come in the store's order.
  const std::vector<std::string> expected = log.front() == "in 1" ? Joined(kNewRunning, second) : Joined(second, kNewRunning);
  EXPECT_EQ(log, expected);
  job->Cancel();
  EXPECT_TRUE(done.Wait().HasCode(Async::kErrorCancelled));
}

// The callback marks the moment the subscription is registered: after the report, before any change.
TEST_P(ListenJob, SubscribedCallbackRunsOnceBetweenReportAndChanges) {
  Dml::LocalDatabase db = OpenStore(GetParam(), dir_);
  ActivityWriter writer(*db.editor);
  writer.Put(Record(1));
  RecordingListener listener;
  CompletionWaiter done;
  std::mutex mutex;
  std::vector<std::vector<std::string>> seen;  // the listener's log at each call
  auto job = std::make_shared<Runtime::ActivityListenJob>(AllActivities(), listener, *db.post_office, F(), 7);
  job->SetSubscribedCallback([&] {
    std::lock_guard<std::mutex> hold(mutex);
    seen.push_back(listener.Log());
  });
  job->Start(done);
  const auto calls = [&] {
    std::lock_guard<std::mutex> hold(mutex);
    return seen.size();
  };
  for (int i = 0; i < 3000 && calls() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(calls(), 1u);
  writer.Put(Record(99));
  ASSERT_TRUE(listener.WaitFor("in 99"));
  EXPECT_EQ(calls(), 1u);
  EXPECT_EQ(seen[0], kNewRunning);
  job->Cancel();
  EXPECT_TRUE(done.Wait().HasCode(Async::kErrorCancelled));
}

TEST_P(ListenJob, FailedSubscribeReachesListenerThenHandler) {
  Dml::LocalDatabase db = OpenStore(GetParam(), dir_);
  db.dispatcher->GetCoreDispatcher()->Shutdown();
  RecordingListener listener;
  CompletionWaiter done;
  auto job = std::make_shared<Runtime::ActivityListenJob>(AllActivities(), listener, *db.post_office, F(), 7);
  job->Start(done);
  const Common::Error end = done.Wait();
  EXPECT_TRUE(end.HasCode(0xFC0017)) << Text(end);
  ASSERT_EQ(listener.failures.size(), 1u);
  EXPECT_EQ(Common::Error::ToText(listener.failures[0]), Common::Error::ToText(end));
  // A failure decorated by the job names the job, not the generic job text.
  if (end.GetCode() == Async::kErrorJobFailed) {
    EXPECT_EQ(Common::ToUtf8(end.GetText()), "TOL activity listen job.");
  }
  EXPECT_EQ(listener.Log(), std::vector<std::string>{"failure"});
}

// Shutting the database down disposes of the subscription: a read pending then ends cancelled, and
// the listen with it; a read the job starts after the shutdown (the job was still handing the last
// record to the listener) fails with the disposed object's error, which the listener hears as any
// failure. Either way the listen ends once.
TEST_P(ListenJob, ShutdownEndsTheListenAsCancelled) {
  Dml::LocalDatabase db = OpenStore(GetParam(), dir_);
  RecordingListener listener;
  CompletionWaiter done;
  auto job = std::make_shared<Runtime::ActivityListenJob>(AllActivities(), listener, *db.post_office, F(), 7);
  job->Start(done);
  ActivityWriter writer(*db.editor);
  writer.Put(Record(98));
  ASSERT_TRUE(listener.WaitFor("in 98"));
  job.reset();  // the job keeps itself until it has ended
  db.dispatcher->GetCoreDispatcher()->Shutdown();
  const Common::Error end = done.Wait();
  EXPECT_EQ(done.Calls(), 1);
  if (end.HasCode(Async::kErrorCancelled)) {
    EXPECT_TRUE(listener.failures.empty());
  } else {
    EXPECT_TRUE(end.HasCode(0xFC0017)) << Text(end);
    EXPECT_EQ(listener.failures.size(), 1u);
  }
}

// The listen states its limit: a view without "LimitOptions" goes with 0xFFFFFFFF (a remote service
// would cut it at its default of 2000), a view with one as it is.
TEST(ListenJobRequest, StatesItsLimit) {
  for (const bool limited : {false, true}) {
    DmlTest::FakePostOffice office;
    office.result = Common::Error::CreateWithText(1, 0xFC0023, u"refused");
    RecordingListener listener;
    CompletionWaiter done;
    UnitPtr options = limited ? Comp({{"LimitOptions", DW(10)}}) : nullptr;
    auto job =
        std::make_shared<Runtime::ActivityListenJob>(AllActivities(std::move(options)), listener, office, F(), 7);
    job->Start(done);
    EXPECT_TRUE(done.Wait().HasCode(0xFC0023));
    ASSERT_EQ(office.views.size(), 1u);
    EXPECT_EQ(Dml::ReportOptions::GetLimit(office.views[0].options.get()), limited ? 10u : 0xFFFFFFFFu);
  }
}

}  // namespace
