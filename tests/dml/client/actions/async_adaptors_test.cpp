#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "async/fake_service.h"
#include "common/text.h"
#include "dml/client/actions/async_report.h"
#include "dml/client/actions/async_subscription.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/fake_post_office.h"
#include "por/util/unit_compare.h"
#include "support/busy_pause.h"

namespace {

using namespace Por::Testing;
using DmlTest::FakePostOffice;
using DmlTest::FakeSubscription;

Dml::UnitPtr Object(uint32_t n) { return DmlTest::KeyedObject(n); }
Common::Error Failure(uint32_t code) { return Common::Error::Create(1, code); }

// Accepts actions until the `refuse_at`-th (from 0), which it refuses with 0xFC0024; keeps them.
class ListConsumer : public Async::ActionConsumer {
 public:
  Common::Error Consume(std::unique_ptr<Async::Action> action) override {
    if (static_cast<int>(actions.size()) == refuse_at) return Failure(0xFC0024);
    actions.push_back(std::move(action));
    return Common::Error();
  }
  std::vector<std::unique_ptr<Async::Action>> actions;
  int refuse_at = -1;
};

// Records every call with its units; the `fail_at`-th call fails with 0xFC0025.
class RecordingAsyncReader : public Dml::AsyncReportReader, public Dml::AsyncSubscriptionReader {
 public:
  std::shared_ptr<Async::Job> Report(const Dml::UnitPtr& object, Async::ActionHandler& handler) override {
    return Note("report", {object}, handler);
  }
  std::shared_ptr<Async::Job> OnCreated(const Dml::UnitPtr& object, Async::ActionHandler& handler) override {
    return Note("created", {object}, handler);
  }
  std::shared_ptr<Async::Job> OnUpdated(const Dml::UnitPtr& first, const Dml::UnitPtr& second,
                                        Async::ActionHandler& handler) override {
    return Note("updated", {first, second}, handler);
  }
  std::shared_ptr<Async::Job> OnDeleted(const Dml::UnitPtr& unit, Async::ActionHandler& handler) override {
    return Note("deleted", {unit}, handler);
  }

  std::vector<std::string> calls;
  std::vector<Dml::UnitPtr> units;
  int fail_at = -1;

 private:
  std::shared_ptr<Async::Job> Note(const char* what, std::vector<Dml::UnitPtr> given, Async::ActionHandler& handler) {
    const bool fail = static_cast<int>(calls.size()) == fail_at;
    calls.push_back(what);
    units.insert(units.end(), given.begin(), given.end());
    return Async::CompleteWithResult(fail ? Failure(0xFC0025) : Common::Error(), handler);
  }
};

void ExpectCopies(const std::vector<Dml::UnitPtr>& actual, const std::vector<Dml::UnitPtr>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NE(actual[i], expected[i]) << i;  // a copy, not the reported unit
    EXPECT_TRUE(Por::Util::UnitsEqual(*actual[i], *expected[i])) << i;
  }
}

TEST(AsyncReport, EveryObjectBecomesAnActionInReportOrder) {
  FakePostOffice office;
  office.objects = {Object(1), Object(2), Object(3)};
  office.result = Failure(0xFC0026);
  RecordingAsyncReader reader;
  Dml::AsyncReport report(Dml::ViewSpec(Nil(), nullptr), reader, office, F());
  ListConsumer consumer;
  Common::Error result = DmlTest::RunSync([&](Async::ActionHandler& h) { return report.Read(consumer, h); });
  EXPECT_EQ(result.GetCode(), 0xFC0026u);  // the report's own result
  ASSERT_EQ(consumer.actions.size(), 3u);
  EXPECT_TRUE(reader.calls.empty());  // nothing runs before the consumer runs it
  for (auto& action : consumer.actions) EXPECT_FALSE(Async::ExecuteSync(*action));
  ExpectCopies(reader.units, office.objects);
}

// A remote reply hands its units over with a reference of their own: what waits to run keeps
// them, at no copy's cost; a lent unit is still copied.
TEST(AsyncReport, AUnitHandedOverWithAReferenceIsKeptNotCopied) {
  FakePostOffice office;
  office.objects = {Object(1), Object(2), Object(3)};
  office.on_report = [&](const Dml::ViewSpec&, Dml::ReportReader& reader, Async::ActionHandler& h) {
    reader.OnReportTaken(office.objects[0]);
    reader.OnReport(*office.objects[1]);
    reader.OnReportTaken(office.objects[2]);
    return Async::CompleteWithSuccess(h);
  };
  RecordingAsyncReader reader;
  Dml::AsyncReport report(Dml::ViewSpec(Nil(), nullptr), reader, office, F());
  ListConsumer consumer;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return report.Read(consumer, h); }));
  ASSERT_EQ(consumer.actions.size(), 3u);
  for (auto& action : consumer.actions) EXPECT_FALSE(Async::ExecuteSync(*action));
  ASSERT_EQ(reader.units.size(), 3u);
  EXPECT_EQ(reader.units[0], office.objects[0]);
  ExpectCopies({reader.units[1]}, {office.objects[1]});
  EXPECT_EQ(reader.units[2], office.objects[2]);
}

TEST(AsyncReport, ARefusalDropsTheRestAndFailsTheRead) {
  FakePostOffice office;
  office.objects = {Object(1), Object(2), Object(3)};
  RecordingAsyncReader reader;
  Dml::AsyncReport report(Dml::ViewSpec(Nil(), nullptr), reader, office, F());
  ListConsumer consumer;
  consumer.refuse_at = 1;
  Common::Error result = DmlTest::RunSync([&](Async::ActionHandler& h) { return report.Read(consumer, h); });
  EXPECT_EQ(result.GetCode(), 0xFC0001u);
  EXPECT_EQ(result.GetText(), Common::WString(u"Async action consumer failed to handle action."));
  EXPECT_EQ(result.GetCause().GetCode(), 0xFC0024u);
  EXPECT_EQ(consumer.actions.size(), 1u);

  // The next read starts afresh.
  ListConsumer accepting;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return report.Read(accepting, h); }));
  EXPECT_EQ(accepting.actions.size(), 3u);
}

TEST(AsyncReport, AnEmptyReportCallsNoConsumer) {
  FakePostOffice office;
  RecordingAsyncReader reader;
  Dml::AsyncReport report(Dml::ViewSpec(Nil(), nullptr), reader, office, F());
  ListConsumer consumer;
  consumer.refuse_at = 0;
  EXPECT_FALSE(DmlTest::RunSync([&](Async::ActionHandler& h) { return report.Read(consumer, h); }));
}

struct AsyncSubscriptionFixture {
  FakeSubscription inner;
  RecordingAsyncReader reader;
  Dml::AsyncSubscription subscription{inner, F()};
  Common::Error Read() {
    return DmlTest::RunSync([&](Async::ActionHandler& h) { return subscription.Read(reader, h); });
  }
};

TEST(AsyncSubscription, ChangesReachTheReaderAsCopiesInOrder) {
  AsyncSubscriptionFixture f;
  Dml::UnitPtr key = DmlTest::KeyOf(2);
  Dml::UnitPtr diff = Comp({{"n", DW(7)}});
  f.inner.Push({{{0, Object(1), nullptr}, {1, key, diff}, {2, key, nullptr}}, {}});
  EXPECT_FALSE(f.Read());
  EXPECT_EQ(f.reader.calls, (std::vector<std::string>{"created", "updated", "deleted"}));
  ExpectCopies(f.reader.units, {Object(1), key, diff, key});
}

TEST(AsyncSubscription, AReadWithoutChangesGivesTheReadsResult) {
  AsyncSubscriptionFixture f;
  f.inner.Push({{}, Failure(0xFC0026)});
  EXPECT_TRUE(f.Read().HasCode(0xFC0026));  // under the asynchronizer's job-failed record
  EXPECT_TRUE(f.reader.calls.empty());
}

TEST(AsyncSubscription, AFailedActionDropsTheLaterChanges) {
  AsyncSubscriptionFixture f;
  f.reader.fail_at = 1;
  f.inner.Push({{{0, Object(1), nullptr}, {0, Object(2), nullptr}, {0, Object(3), nullptr}}, {}});
  Common::Error result = f.Read();
  // The asynchronizer refuses the third change after the second failed, and reports that failure.
  EXPECT_TRUE(result.HasCode(0xFC0025)) << Common::ToUtf8(Common::Error::ToText(result));
  EXPECT_EQ(f.reader.calls.size(), 2u);
}

TEST(AsyncSubscription, CancelRacingChangesArrivingOnAnotherThread) {
  for (int round = 0; round < 100; ++round) {
    AsyncTest::RecordingHandler handler;
    AsyncSubscriptionFixture f;
    std::shared_ptr<Async::Job> job = f.subscription.Read(f.reader, handler);
    // The read waits from its start; the push completes it unless the cancel came first.
    std::thread feeder(
        [&] { f.inner.Push({{{0, Object(1), nullptr}, {0, Object(2), nullptr}, {0, Object(3), nullptr}}, {}}); });
    velrun_test::BusyPause(static_cast<unsigned>(round) * 20);
    if (job) job->Cancel();
    const bool completed = handler.WaitFor();
    feeder.join();
    ASSERT_TRUE(completed) << round;
    const Common::Error result = handler.Result();
    EXPECT_TRUE(!result || Async::IsCancelled(result)) << round;
    if (!result) {
      EXPECT_EQ(f.reader.calls.size(), 3u);
    }
    EXPECT_EQ(handler.Count(), 1);
  }
}

}  // namespace
