// The remote post office against the test host's ViewManager at version 1, over its pipe and its
// --packet-port: what each request sends, what reaches the readers and handlers, cancellation, and
// the closing of views.
#include "dml/client/remote/remote_post_office.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "dml/client/options/report_options.h"
#include "dml/client/remote/remote_subscription.h"
#include "dml/client/remote/view_commands.h"
#include "dml/client/remote/remote_test_support.h"
#include "por/unit_fixtures.h"
#include "support/gate.h"

namespace Dml {
namespace Client {
namespace {

using Por::Testing::Bool;
using Por::Testing::Comp;
using Por::Testing::DW;
using velrun_test::Completion;
using velrun_test::Eventually;
using velrun_test::LoggingReader;
using velrun_test::OneLine;
using velrun_test::Road;

UnitPtr Shared(Por::Testing::UnitPtr unit) { return UnitPtr(std::move(unit)); }

ViewSpec View(UnitPtr options = nullptr) { return ViewSpec(Shared(Comp({{"Is", DW(7)}})), std::move(options)); }

// An access point that only answers the version of the ViewManager (or fails to).
class VersionOnlyAccessPoint final : public Binding::AccessPoint {
 public:
  explicit VersionOnlyAccessPoint(Common::Error error) : error_(std::move(error)) {}
  void CreateJob(Common::Error& error, std::unique_ptr<Binding::Request>, std::unique_ptr<JobManagement::Job>&) override {
    error = Common::Error::Create(0, 0xAD000E);
  }
  const Core::User& GetConnectedUser() override { return user_; }
  uint32_t GetId() override { return 1; }
  uint32_t GetComponentId() override { return 46; }
  void GetConnectorInfo(Binding::ConnectorInfo& info) override { info = Binding::ConnectorInfo(); }
  void GetInterfaces(Common::Error& error, std::vector<ServiceManagement::InterfaceInfo>& out) override {
    error = Common::Error();
    out.clear();
  }
  void GetInterfaceVersion(Common::Error& error, uint32_t, uint32_t& version, uint32_t& min_version) override {
    error = error_;
    version = 1;
    min_version = 1;
  }
  std::unique_ptr<Binding::ServerRole> CreateAccessControl() override { return nullptr; }

 private:
  Common::Error error_;
  Core::User user_;
};

TEST(RemotePostOfficeChoice, NeedsAnAccessPointAndItsViewManagerVersion) {
  try {
    MakeRemotePostOffice(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xFC0017u);
    EXPECT_EQ(Common::ToUtf8(error.GetText()), "DML: Cannot access a disposed object.");
  }
  auto refusing = std::make_shared<VersionOnlyAccessPoint>(Common::Error::Create(0, 0xAD0001));
  try {
    MakeRemotePostOffice(refusing);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xAD0001u);
  }
  auto version_one = std::make_shared<VersionOnlyAccessPoint>(Common::Error());
  std::unique_ptr<PostOffice> office = MakeRemotePostOffice(version_one);
  EXPECT_NE(dynamic_cast<RemotePostOffice*>(office.get()), nullptr);

  // A job that cannot be made fails the request on the calling thread, before Report returns.
  Completion done;
  LoggingReader reader;
  office->Report(View(), reader, done);
  ASSERT_EQ(done.Count(), 1u);
  EXPECT_EQ(done.Wait().GetCode(), 0xAD000Eu);
  EXPECT_EQ(done.Thread(), std::this_thread::get_id());
}

TEST(RemotePostOfficePrepare, OptionsWithALimitAreSharedOthersAreCopiedWithTheDefault) {
  RemotePostOffice office(std::make_shared<VersionOnlyAccessPoint>(Common::Error()));
  const UnitPtr limited = Shared(Comp({{"LimitOptions", DW(5000)}}));
  EXPECT_EQ(office.PrepareViewSpec(View(limited)).options, limited);

  const UnitPtr other = Shared(Comp({{"ReverseReportOrder", Bool(true)}}));
  const std::string before = OneLine(*other);
  const ViewSpec prepared = office.PrepareViewSpec(View(other));
  EXPECT_NE(prepared.options, other);
  EXPECT_EQ(OneLine(*other), before);
  EXPECT_EQ(ReportOptions::GetLimit(prepared.options.get()), 2000u);
  EXPECT_TRUE(ReportOptions::IsReverseReportOrder(prepared.options.get()));
}

class RemotePostOfficeTest : public velrun_test::RemoteDmlTest {};

INSTANTIATE_TEST_SUITE_P(Roads, RemotePostOfficeTest, ::testing::Values(Road::kPipe, Road::kTcp),
                         velrun_test::RoadName);

TEST_P(RemotePostOfficeTest, ReportsAskForTheDefaultLimitUnlessTheCallerSetOne) {
  RemotePostOffice office(Connect("snapshot DWord(1).End()\n"));
  const struct {
    UnitPtr options;
    const char* sent;  // what the options arrive as
  } cases[] = {
      {nullptr, "options=.Composite().Property(\"LimitOptions\").DWord(2000).End().End()"},
      {Shared(Comp({{"LimitOptions", DW(5000)}})),
       "options=.Composite().Property(\"LimitOptions\").DWord(5000).End().End()"},
      {Shared(Comp({{"ReverseReportOrder", Bool(true)}})),
       "options=.Composite().Property(\"LimitOptions\").DWord(2000).End().Property(\"ReverseReportOrder\").Boolean("
       "true).End().End()"},
  };
  for (const auto& c : cases) {
    host.ClearCalls();
    Completion done;
    LoggingReader reader;
    std::shared_ptr<Async::Job> job = office.Report(View(c.options), reader, done);
    ASSERT_FALSE(done.Wait());
    EXPECT_EQ(reader.Lines(), std::vector<std::string>{"report .DWord(1).End()"});
    const std::vector<std::string> calls = CallsOf("call OpenStaticView");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(c.sent), std::string::npos) << calls[0];
  }
}

TEST_P(RemotePostOfficeTest, SnapshotsReachTheReaderInOrderPastAReaderThatThrows) {
  RemotePostOffice office(Connect("snapshot DWord(1).End()\nsnapshot DWord(2).End()\nsnapshot DWord(3).End()\n"));
  Completion done;
  LoggingReader reader;
  reader.throw_at = 1;
  std::shared_ptr<Async::Job> job = office.Report(View(), reader, done);
  EXPECT_FALSE(done.Wait());
  EXPECT_EQ(reader.Lines(),
            (std::vector<std::string>{"report .DWord(1).End()", "report .DWord(2).End()", "report .DWord(3).End()"}));
  EXPECT_EQ(done.Count(), 1u);
}

TEST_P(RemotePostOfficeTest, SubscribeWithAnEmptySnapshotStoresASubscriptionWhoseReadsDeliverUpdates) {
  std::shared_ptr<Binding::AccessPoint> access_point = Connect(
      "view-id 12\n"
      "update 0 DWord(1).End()\n"
      "update 1 DWord(2).End()\npatch String('p').End()\n"
      "update 3 DWord(9).End()\n"
      "update 2 DWord(3).End()\n"
      "update 0 none\n");
  RemotePostOffice office(access_point);
  Completion subscribed;
  LoggingReader initial;
  std::unique_ptr<Subscription> subscription;
  std::shared_ptr<Async::Job> job = office.Subscribe(View(), initial, subscription, subscribed);
  ASSERT_FALSE(subscribed.Wait());
  EXPECT_TRUE(initial.Lines().empty());
  ASSERT_NE(subscription, nullptr);
  EXPECT_EQ(static_cast<StandaloneRemoteSubscription*>(subscription.get())->ViewId(), 12u);

  // Kind 3 and the update whose key came off the wire empty are skipped.
  Completion read;
  LoggingReader reader;
  std::shared_ptr<Async::Job> reading = subscription->Read(reader, read);
  ASSERT_FALSE(read.Wait());
  EXPECT_EQ(reader.Lines(), (std::vector<std::string>{"created .DWord(1).End()",
                                                      "updated .DWord(2).End() .String(\"p\").End()",
                                                      "deleted .DWord(3).End()"}));
  EXPECT_EQ(CallsOf("call AcquireUpdates"), std::vector<std::string>{"call AcquireUpdates v1 viewID=12"});

  // The view is closed when the subscription goes.
  subscription.reset();
  EXPECT_TRUE(Sees("call CloseView v1 viewID=12"));
}

TEST_P(RemotePostOfficeTest, FailuresReachTheHandlerAndAFailedReadClosesItsView) {
  std::shared_ptr<Binding::AccessPoint> access_point =
      Connect("snapshot DWord(1).End()\nfail OpenStaticView 0xFC0023\nfail OpenDynamicView 0xFC0024\n");
  RemotePostOffice office(access_point);
  Completion reported;
  LoggingReader reader;
  std::shared_ptr<Async::Job> job = office.Report(View(), reader, reported);
  EXPECT_EQ(reported.Wait().GetCode(), 0xFC0023u);

  Completion subscribed;
  auto kept = std::make_unique<StandaloneRemoteSubscription>(nullptr, 99);
  Subscription* before = kept.get();
  std::unique_ptr<Subscription> slot = std::move(kept);
  job = office.Subscribe(View(), reader, slot, subscribed);
  EXPECT_EQ(subscribed.Wait().GetCode(), 0xFC0024u);
  EXPECT_EQ(slot.get(), before);
  EXPECT_TRUE(reader.Lines().empty());

  Script("fail AcquireUpdates 0xFC0022\nupdate 0 DWord(1).End()\n");
  StandaloneRemoteSubscription subscription(access_point, 5);
  Completion read;
  std::shared_ptr<Async::Job> reading = subscription.Read(reader, read);
  EXPECT_EQ(read.Wait().GetCode(), 0xFC0022u);
  EXPECT_TRUE(reader.Lines().empty());
  EXPECT_TRUE(Sees("call CloseView v1 viewID=5"));
}

TEST_P(RemotePostOfficeTest, CancellingAHeldReadReportsTheCancellationAndClosesTheView) {
  std::shared_ptr<Binding::AccessPoint> access_point =
      Connect("hold-file AcquireUpdates " + Release() + "\nupdate 0 DWord(1).End()\n");
  StandaloneRemoteSubscription subscription(access_point, 4);
  Completion read;
  LoggingReader reader;
  std::shared_ptr<Async::Job> job = subscription.Read(reader, read);
  ASSERT_TRUE(Sees("call AcquireUpdates v1 viewID=4"));
  job->Cancel();
  EXPECT_EQ(read.Count(), 1u);
  EXPECT_TRUE(Async::IsCancelled(read.Wait()));
  EXPECT_TRUE(Sees("call CloseView v1 viewID=4"));
  Unblock();
  EXPECT_TRUE(reader.Lines().empty());

  // A Cancel after the completion neither waits nor calls anyone.
  Completion done;
  job = subscription.Read(reader, done);
  ASSERT_FALSE(done.Wait());
  job->Cancel();
  EXPECT_EQ(done.Count(), 1u);
  EXPECT_FALSE(done.Wait());
}

TEST_P(RemotePostOfficeTest, ACancelWhileTheServiceHoldsTheViewsReplyLeavesNoViewOpen) {
  RemotePostOffice office(
      Connect("view-id 30\nview-ids count\nhold-file OpenDynamicView " + Release() + "\nsnapshot DWord(1).End()\n"));
  Completion subscribed;
  LoggingReader initial;
  std::unique_ptr<Subscription> subscription;
  std::shared_ptr<Async::Job> job = office.Subscribe(View(), initial, subscription, subscribed);
  ASSERT_TRUE(Eventually([&] { return !CallsOf("call OpenDynamicView").empty(); }));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Unblock();
  });
  job->Cancel();
  release.join();
  EXPECT_TRUE(Async::IsCancelled(subscribed.Wait()));
  EXPECT_EQ(subscription, nullptr);
  EXPECT_TRUE(initial.Lines().empty());
  EXPECT_TRUE(Sees("call CloseView v1 viewID=30"));
}

// Cancels at every moment of a Subscribe: whatever the caller hears, every view the service opened
// is closed again (by the cancelled command, or with the subscription it made).
TEST_P(RemotePostOfficeTest, CancelsRacingTheViewsReplyLeaveNoViewOpen) {
  RemotePostOffice office(Connect("view-id 100\nview-ids count\n"));
  for (int round = 0; round < 30; ++round) {
    Completion subscribed;
    LoggingReader initial;
    std::unique_ptr<Subscription> subscription;
    std::shared_ptr<Async::Job> job = office.Subscribe(View(), initial, subscription, subscribed);
    std::this_thread::sleep_for(std::chrono::microseconds(round * 97 % 1500));
    job->Cancel();
    const Common::Error result = subscribed.Wait();
    EXPECT_TRUE(!result || Async::IsCancelled(result)) << result.GetCode();
    EXPECT_EQ(subscription != nullptr, !result);
  }
  std::vector<std::string> opened;
  std::ifstream record(host.RecordPath());
  for (std::string line; std::getline(record, line);)
    if (line.rfind("opened view ", 0) == 0) opened.push_back(line.substr(12));
  EXPECT_EQ(opened.size(), 30u);
  for (const std::string& id : opened) EXPECT_TRUE(Sees("call CloseView v1 viewID=" + id)) << id;
}

// Handlers that cancel or drop their own request, or destroy the subscription, on the reply thread.
// The service holds each reply until the caller has its job; the gate hands the job to the handler.
TEST_P(RemotePostOfficeTest, HandlersMayCancelAndReleaseTheirRequestsOnTheReplyThread) {
  auto office = std::make_unique<RemotePostOffice>(
      Connect("view-id 8\nhold-file OpenDynamicView " + Release() + "\nsnapshot DWord(1).End()\n"));
  LoggingReader reader;
  std::unique_ptr<Subscription> subscription;
  std::shared_ptr<Async::Job> job;
  velrun_test::Gate job_known;
  Completion subscribed;
  subscribed.then = [&](const Common::Error&) {
    job_known.Wait();
    ASSERT_NE(job, nullptr);
    job->Cancel();
    job.reset();
    office.reset();
  };
  job = office->Subscribe(View(), reader, subscription, subscribed);
  job_known.Open();
  Unblock();
  ASSERT_FALSE(subscribed.Wait());
  ASSERT_NE(subscription, nullptr);

  // A failed read that destroys its subscription from its handler: two closing calls, no wait.
  ASSERT_EQ(std::remove(Release().c_str()), 0);
  Script("hold-file AcquireUpdates " + Release() + "\nfail AcquireUpdates 0xFC0022\n");
  Completion read;
  std::shared_ptr<Async::Job> reading;
  velrun_test::Gate reading_known;
  read.then = [&](const Common::Error&) {
    reading_known.Wait();
    ASSERT_NE(reading, nullptr);
    reading->Cancel();
    subscription.reset();
    reading.reset();
  };
  reading = subscription->Read(reader, read);
  reading_known.Open();
  Unblock();
  EXPECT_EQ(read.Wait().GetCode(), 0xFC0022u);
  EXPECT_NE(read.Thread(), std::this_thread::get_id());
  EXPECT_TRUE(Eventually([&] { return CallsOf("call CloseView v1 viewID=8").size() == 2; }));
}

// A caller that lets go of the job at once still hears the result: the command lives on.
TEST_P(RemotePostOfficeTest, ACommandOutlivesTheCallersHandle) {
  RemotePostOffice office(Connect("hold-file OpenStaticView " + Release() + "\nsnapshot DWord(4).End()\n"));
  Completion done;
  LoggingReader reader;
  office.Report(View(), reader, done).reset();
  ASSERT_TRUE(Eventually([&] { return !CallsOf("call OpenStaticView").empty(); }));
  Unblock();
  EXPECT_FALSE(done.Wait());
  EXPECT_EQ(reader.Lines(), std::vector<std::string>{"report .DWord(4).End()"});
}

}  // namespace
}  // namespace Client
}  // namespace Dml
