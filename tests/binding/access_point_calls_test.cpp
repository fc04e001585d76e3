// Whole remote calls through an access point against the test host's probe, over a family pipe and
// over TCP: a call made as a generated proxy makes it (Binding::Invoke of a typed request), the
// handler's view of a job, cancels and remote cancels, and the loss of the service.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "binding/access_point_impl.h"
#include "binding/conversation_impl.h"
#include "binding/job_impl.h"
#include "binding/typed_request.h"
#include "common/text.h"
#include "common/watchdog.h"
#include "echo_request.h"
#include "job_recorder.h"
#include "roads.h"
#include "support/eventually.h"
#include "support/service_host.h"

namespace {

using velrun_test::JobRecorder;
using velrun_test::Road;

// The probe call a generated proxy would make: "text" in, "echo" out.
std::unique_ptr<Binding::Request> ProbeRequest(uint32_t method, const std::string& text, std::string& echo,
                                               uint32_t component = 9001) {
  Binding::MethodDescriptor descriptor = velrun_test::ProbeMethod(method);
  descriptor.ComponentId = component;
  return Binding::Detail::MakeTypedRequest<const std::string&, std::string&>(descriptor, {"text", "echo"}, text, echo);
}

// The owner of the access point: counts what it is told.
class Owner final : public Binding::AccessPoint::StatusHandler {
 public:
  void OnConnected(Binding::AccessPoint*) override {}
  void OnClosed(Binding::AccessPoint*) override { ++closed; }
  void OnError(Binding::AccessPoint*, const Common::Error&) override { ++errors; }
  Binding::CredentialsProvider* GetCredentialsProvider() override { return nullptr; }
  Binding::ConnectContext* GetConnectContext() override { return nullptr; }

  std::atomic<int> closed{0};
  std::atomic<int> errors{0};
};

class AccessPointCallsTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Host().Started()) << host_.Host().Output();
    access_point_ = Create(&owner_);
  }

  std::unique_ptr<Binding::AccessPoint> Create(Binding::AccessPoint::StatusHandler* handler) {
    return Binding::AccessPointImpl::Create(46, velrun_test::MakeRoadConnector(GetParam(), host_.Host().Port("packet")),
                                            handler);
  }
  std::unique_ptr<JobManagement::Job> Job(std::unique_ptr<Binding::Request> request,
                                          Binding::AccessPoint* access_point = nullptr) {
    Common::Error error;
    std::unique_ptr<JobManagement::Job> job;
    (access_point != nullptr ? *access_point : *access_point_).CreateJob(error, std::move(request), job);
    EXPECT_FALSE(error);
    return job;
  }

  TestSupport::Watchdog watchdog_{std::chrono::seconds(120)};
  velrun_test::ServiceHost host_;
  Owner owner_;
  std::unique_ptr<Binding::AccessPoint> access_point_;
};

INSTANTIATE_TEST_SUITE_P(Roads, AccessPointCallsTest, ::testing::Values(Road::kPipe, Road::kTcp),
                         velrun_test::RoadName);

TEST_P(AccessPointCallsTest, InvokeGivesTheProbesValueOrExactlyTheErrorOfItsReply) {
  struct Case {
    uint32_t method;
    std::string text;
    uint32_t component;
    uint32_t code;     // 0: success
    std::string said;  // the echo, or the error's text
  };
  const std::string large(64 * 1024, 'x');
  const std::string marked = "<a b=\"1\">&amp; \xC3\xBC \xF0\x9F\x98\x80</a>";
  const Case cases[] = {
      {velrun_test::kCall, "hello", 9001, 0, "hello"},
      {velrun_test::kCall, marked, 9001, 0, marked},
      {velrun_test::kCall, large, 9001, 0, large},
      {velrun_test::kCall, "", 9001, 0, ""},
      // The host lists the probe at 3..1 and the client speaks 3.
      {velrun_test::kVersion, "", 9001, 0, "3"},
      {velrun_test::kFail, "AD0042", 9001, 0xAD0042, "probe failure"},
      {velrun_test::kFail, "80004005", 9001, 0x80004005, "probe failure"},
      {velrun_test::kCall, "x", 4242, Binding::kErrorComponentNotFound, "Cannot find a component with ID '4242'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method << " text " << c.text.substr(0, 40));
    std::string echo = "before";
    const Common::Error error = Binding::Invoke(*access_point_, ProbeRequest(c.method, c.text, echo, c.component));
    EXPECT_EQ(error.GetCode(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(echo, c.said);
    } else {
      EXPECT_EQ(Common::ToUtf8(error.GetText()), c.said);
      EXPECT_EQ(echo, "before");  // a failed call reads no outputs
    }
  }
}

TEST_P(AccessPointCallsTest, AHandlerHearsTheJobsEventsInOrderAndTheHostReadsItsId) {
  {
    std::string echo;
    std::unique_ptr<JobManagement::Job> job = Job(ProbeRequest(velrun_test::kProgress, "", echo));
    JobRecorder recorder;
    ASSERT_FALSE(job->Run(&recorder));
    const std::string id = Common::GuidTemplate::ToString(job->GetId());
    EXPECT_EQ(echo, id);  // what the host read from the request's properties
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"started", "progress 1/2", "progress 2/2",
                                                           "callback " + id, "succeeded", "finished"}));
  }
  std::string echo;
  std::unique_ptr<JobManagement::Job> failing = Job(ProbeRequest(velrun_test::kFail, "AD0042", echo));
  JobRecorder recorder;
  EXPECT_EQ(failing->Run(&recorder).GetCode(), 0xAD0042u);
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"started", "failed AD0042", "finished"}));
}

TEST_P(AccessPointCallsTest, CancelEndsARunningCallForGood) {
  std::string echo;
  std::unique_ptr<JobManagement::Job> job = Job(ProbeRequest(velrun_test::kSilent, "x", echo));
  JobRecorder recorder;
  Common::Error ran;
  std::thread runner([&] { ran = job->Run(&recorder); });
  ASSERT_TRUE(recorder.Has("started"));
  EXPECT_FALSE(job->Cancel());
  runner.join();
  EXPECT_EQ(ran.GetCode(), Binding::kErrorCanceled);
  EXPECT_EQ(job->Start(nullptr).GetCode(), Binding::kErrorCanceled);
  EXPECT_EQ(job->Cancel().GetCode(), Binding::kErrorCannotCancel);
}

TEST_P(AccessPointCallsTest, ACancelDuringTheReplyCannotCancelAndTheReplysResultStays) {
  std::string echo;
  std::unique_ptr<JobManagement::Job> job = Job(ProbeRequest(velrun_test::kCall, "kept", echo));
  JobRecorder recorder;
  velrun_test::Gate gate;
  std::atomic<bool> in_reply{false};
  Common::Error from_inside;
  recorder.on_succeeded = [&] {
    from_inside = job->Cancel();  // on the reader thread: answered at once
    in_reply = true;
    gate.Wait();
  };
  ASSERT_FALSE(job->Start(&recorder));
  ASSERT_TRUE(velrun_test::Eventually([&] { return in_reply.load(); }));
  EXPECT_EQ(from_inside.GetCode(), Binding::kErrorCannotCancel);
  Common::Error cancelled;
  std::thread canceller([&] { cancelled = job->Cancel(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gate.Open();
  canceller.join();
  EXPECT_EQ(cancelled.GetCode(), Binding::kErrorCannotCancel);
  EXPECT_TRUE(recorder.Has("finished"));
  EXPECT_EQ(echo, "kept");
}

TEST_P(AccessPointCallsTest, RemoteCancels) {
  // The probe is listed with remote cancel (Features bit 0): the sleeping call is ended by the host.
  {
    std::string echo;
    std::unique_ptr<JobManagement::Job> job = Job(ProbeRequest(velrun_test::kSleep, "60000", echo));
    JobRecorder recorder;
    Common::Error ran;
    std::thread runner([&] { ran = job->Run(&recorder); });
    ASSERT_TRUE(recorder.Has("started"));
    EXPECT_FALSE(job->RequestRemoteCancel());
    runner.join();
    EXPECT_EQ(ran.GetCode(), Binding::kErrorCanceled);
    EXPECT_TRUE(recorder.Has("cancel succeeded"));
  }
  // The silent probe never answers a cancel: a second one waits for the first.
  {
    std::string echo;
    std::unique_ptr<JobManagement::Job> job = Job(ProbeRequest(velrun_test::kSilent, "x", echo));
    ASSERT_FALSE(job->Start(nullptr));
    EXPECT_FALSE(job->RequestRemoteCancel());
    EXPECT_EQ(job->RequestRemoteCancel().GetCode(), Binding::kErrorRemoteCancelPending);
    EXPECT_FALSE(job->Cancel());
  }
  // A service that lists the probe without the feature.
  host_.Settings("schema 198:3:1:0 271:2:1:0 9001:3:1:0\n");
  std::unique_ptr<Binding::AccessPoint> without = Create(nullptr);
  std::string echo;
  std::unique_ptr<JobManagement::Job> job = Job(ProbeRequest(velrun_test::kSilent, "x", echo), without.get());
  ASSERT_FALSE(job->Start(nullptr));
  EXPECT_EQ(job->RequestRemoteCancel().GetCode(), Binding::kErrorRemoteCancelUnsupported);
  EXPECT_FALSE(job->Cancel());
}

TEST_P(AccessPointCallsTest, StoppingTheHostIsToldOnceAndLaterCallsFailAtOnce) {
  std::string echo;
  ASSERT_FALSE(Binding::Invoke(*access_point_, ProbeRequest(velrun_test::kCall, "up", echo)));
  std::unique_ptr<JobManagement::Job> silent = Job(ProbeRequest(velrun_test::kSilent, "x", echo));
  JobRecorder recorder;
  ASSERT_FALSE(silent->Start(&recorder));

  host_.Host().Stop();
  // The call in flight fails; the owner hears of the loss once.
  EXPECT_TRUE(recorder.Has("failed " + JobRecorder::Hex(Binding::kErrorRequestFailed)));
  ASSERT_TRUE(velrun_test::Eventually([&] { return owner_.closed.load() > 0; }));
  for (int i = 0; i < 2; ++i) {
    const Common::Error error = Binding::Invoke(*access_point_, ProbeRequest(velrun_test::kCall, "down", echo));
    EXPECT_EQ(error.GetCode(), Binding::kErrorConnectionLost);
    EXPECT_EQ(Common::ToUtf8(error.GetText()), "Connection has been lost.");
    EXPECT_EQ(error.GetNumberField("ServiceID"), 46u);
  }
  silent.reset();
  access_point_.reset();
  EXPECT_EQ(owner_.closed.load(), 1);
  EXPECT_EQ(owner_.errors.load(), 0);
}

// A service of connectivity version 1: a connector of that version reaches it with every request
// written and read at version 1, the service's own requests back included.
TEST_P(AccessPointCallsTest, AVersionOnePeerIsCalledAtVersionOne) {
  host_.NextConnection("peer-version 1\n");
  host_.ClearCalls();
  // Family 46 lists only the service-calls manager at version 1: the user is asked, nothing else.
  std::unique_ptr<Binding::AccessPoint> access_point = Binding::AccessPointImpl::Create(
      46, velrun_test::MakeRoadConnector(GetParam(), host_.Host().Port("packet"), 1), nullptr);
  EXPECT_EQ(host_.Calls(), std::vector<std::string>{"call GetConnectedUserInfo"});
  EXPECT_EQ(Common::ToUtf8(access_point->GetConnectedUser().UID).rfind("S-1-22-1-", 0), 0u);

  const auto interfaces = std::make_shared<const Binding::InterfaceList>(Binding::InterfaceList{{9001, 3, 1, 1}});
  const auto factory = std::make_shared<Communication::ConversationFactoryImpl>(1);
  std::shared_ptr<Binding::Connector> connector =
      velrun_test::MakeRoadConnector(GetParam(), host_.Host().Port("packet"), 1);
  for (int i = 0; i < 20; ++i) {
    const std::string text = "v1 call " + std::to_string(i);
    std::string echo;
    EXPECT_FALSE(Binding::MakeRemoteJob(ProbeRequest(velrun_test::kCall, text, echo), connector, factory, interfaces)
                     ->Run(nullptr));
    EXPECT_EQ(echo, text);
  }
  std::string echo;
  std::unique_ptr<JobManagement::Job> job =
      Binding::MakeRemoteJob(ProbeRequest(velrun_test::kProgress, "", echo), connector, factory, interfaces);
  JobRecorder recorder;
  ASSERT_FALSE(job->Run(&recorder));
  EXPECT_EQ(recorder.Events().size(), 6u);
  EXPECT_EQ(echo, Common::GuidTemplate::ToString(job->GetId()));
}

// Eight threads call with 64 KiB texts (every fourth call 1 MiB) through one access point, so that
// requests and replies fill the carrier in both directions at once. Over the pipe all of them share
// one link, whose reader must never wait to write.
TEST_P(AccessPointCallsTest, EightThreadsCallingWithLargeTexts) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        std::string text(i % 4 == 3 ? (1 << 20) : (64 << 10), static_cast<char>('a' + t));
        text[i] = '#';
        std::string echo;
        const Common::Error error = Binding::Invoke(*access_point_, ProbeRequest(velrun_test::kCall, text, echo));
        if (error || echo != text) {
          ADD_FAILURE() << "thread " << t << " call " << i << ": " << Common::ToUtf8(Common::Error::ToText(error));
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Eight threads share one access point: calls, progress, cancels and remote cancels, then the host
// stops under them. Run under ThreadSanitizer too.
TEST_P(AccessPointCallsTest, EightThreadsInvokingWithCancelsAndAHostStop) {
  std::atomic<bool> stopping{false};
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      const std::string text = "t" + std::to_string(t);
      for (int i = 0; i < 40; ++i) {
        std::string echo;
        switch (random() % 4) {
          case 0: {
            // Recorded handlers outlive their jobs, whose end waits for a running callback.
            JobRecorder recorder;
            std::unique_ptr<JobManagement::Job> job = Job(ProbeRequest(velrun_test::kSleep, "5000", echo));
            if (job->Start(&recorder)) break;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            if (random() % 2 == 0) job->RequestRemoteCancel();
            if (!job->Cancel()) {
              EXPECT_TRUE(recorder.Has("finished"));
            }
            break;
          }
          case 1: {
            JobRecorder recorder;
            std::unique_ptr<JobManagement::Job> job = Job(ProbeRequest(velrun_test::kProgress, "", echo));
            if (!job->Run(&recorder)) {
              EXPECT_EQ(echo, Common::GuidTemplate::ToString(job->GetId()));
            }
            break;
          }
          default: {
            const Common::Error error = Binding::Invoke(*access_point_, ProbeRequest(velrun_test::kCall, text, echo));
            if (!error) {
              EXPECT_EQ(echo, text);
              ++succeeded;
            } else {
              EXPECT_TRUE(stopping.load()) << Common::ToUtf8(Common::Error::ToText(error));
            }
          }
        }
      }
    });
  }
  EXPECT_TRUE(velrun_test::Eventually([&] { return succeeded.load() >= 40; }));
  stopping = true;
  EXPECT_EQ(host_.Host().Stop(), 0);  // it ends its links with calls and cancels in flight
  for (std::thread& thread : threads) thread.join();
  access_point_.reset();
  EXPECT_EQ(owner_.closed.load() + owner_.errors.load(), 1);
}

}  // namespace
