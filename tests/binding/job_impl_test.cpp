// Remote jobs against the test host's probe, over a family pipe (a channel of the pipe connector's
// link) and over plain TCP (--packet-port through the test connector).
#include "binding/job_impl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding/conversation_impl.h"
#include "binding/started_conversation.h"
#include "common/deferred_release.h"
#include "common/error_record.h"
#include "common/text.h"
#include "common/watchdog.h"
#include "core/progress.h"
#include "echo_request.h"
#include "job_recorder.h"
#include "roads.h"
#include "network/pipe_listener.h"
#include "support/eventually.h"
#include "support/test_host.h"

namespace {

using velrun_test::Eventually;
using Binding::JobImpl;
using velrun_test::EchoRequest;
using Recorder = velrun_test::JobRecorder;
using velrun_test::kCall;
using velrun_test::kFail;
using velrun_test::kProgress;
using velrun_test::kSilent;
using velrun_test::kSleep;
using velrun_test::kVersion;
using velrun_test::Road;

class JobImplTest : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Started()) << host_.Output();
    ::setenv(Network::kPipeDirSetting, host_.PipeDir().c_str(), 1);
    connector_ = MakeConnector();
  }
  void TearDown() override { ::unsetenv(Network::kPipeDirSetting); }

  std::shared_ptr<Binding::Connector> MakeConnector() {
    return velrun_test::MakeRoadConnector(GetParam(), host_.Port("packet"));
  }

  // A job for the probe; `request` (optional) receives the request the job owns.
  std::shared_ptr<JobImpl> Job(uint32_t method, const std::string& text, EchoRequest** request = nullptr,
                               Binding::InterfaceList interfaces = {{9001, 3, 1, 1}}) {
    auto owned = std::make_unique<EchoRequest>(text, velrun_test::ProbeMethod(method));
    if (request != nullptr) *request = owned.get();
    return std::make_shared<JobImpl>(std::move(owned), connector_, factory_,
                                     std::make_shared<const Binding::InterfaceList>(std::move(interfaces)));
  }

  velrun_test::TestHost host_{{"--packet-port", "0"}};
  std::shared_ptr<Binding::Connector> connector_;
  std::shared_ptr<Communication::ConversationFactory> factory_ =
      std::make_shared<Communication::ConversationFactoryImpl>(2);
};

INSTANTIATE_TEST_SUITE_P(Roads, JobImplTest, ::testing::Values(Road::kPipe, Road::kTcp), velrun_test::RoadName);

TEST_P(JobImplTest, RunDeliversProgressCallbackAndResultWithTheJobIdTheServiceRead) {
  EchoRequest* request = nullptr;
  std::shared_ptr<JobImpl> job = Job(kProgress, "", &request);
  Recorder recorder;
  ASSERT_FALSE(job->Run(&recorder));
  const std::string id = Common::GuidTemplate::ToString(job->GetId());
  EXPECT_EQ(request->echo, id);
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"started", "progress 1/2", "progress 2/2", "callback " + id,
                                                         "succeeded", "finished"}));
  EXPECT_EQ(job->GetState(), JobImpl::kIdle);

  // Idle again: the same job runs anew on a new connection.
  request->echo.clear();
  ASSERT_FALSE(job->Run(nullptr));
  EXPECT_EQ(request->echo, id);
}

// The caller of Run reads its own reply: its handler hears the result on the caller's thread. The
// probe answers after 300 ms, long after the caller took over the reading.
TEST_P(JobImplTest, RunReadsItsReplyOnItsOwnThread) {
  std::shared_ptr<JobImpl> job = Job(kSleep, "300");
  Recorder recorder;
  std::thread::id replied;
  recorder.on_succeeded = [&] { replied = std::this_thread::get_id(); };
  ASSERT_FALSE(job->Run(&recorder));
  EXPECT_EQ(replied, std::this_thread::get_id());
  EXPECT_EQ(job->GetState(), JobImpl::kIdle);
}

// The probe's sleeper at 0 ms as a link's first call: the reply its worker sends at once never goes
// missing, however soon it comes after the host took the link.
TEST_P(JobImplTest, ASleeperOfNoTimeAsALinksFirstCallEnds) {
  TestSupport::Watchdog watchdog(std::chrono::seconds(120));
  for (int i = 0; i < 300; ++i) ASSERT_FALSE(Job(kSleep, "0")->Run(nullptr)) << i;
}

// A call read by its caller wakes no other thread of its connection on the pipe road: the
// connection starts no reader thread, though the service sends progress and a callback before the
// reply. Once the call is over, what comes (here the host's end) is still read: a reader thread
// starts for it.
TEST_P(JobImplTest, RunStartsNoReaderThreadUntilSomethingComesThatNobodyReads) {
  if (GetParam() != Road::kPipe) GTEST_SKIP() << "over TCP the connection reads with a thread of its own";
  ASSERT_FALSE(Job(kCall, "link")->Run(nullptr));  // the connector's link, made once
  Common::DeferredReleaseService& service = Common::DeferredReleaseService::Instance();
  const uint64_t started = service.StartedCount();
  std::shared_ptr<JobImpl> job = Job(kProgress, "");
  Recorder recorder;
  ASSERT_FALSE(job->Run(&recorder));
  EXPECT_EQ(recorder.Events().size(), 6u) << ::testing::PrintToString(recorder.Events());
  EXPECT_EQ(service.StartedCount(), started);

  host_.Stop();
  EXPECT_TRUE(Eventually([&] { return service.StartedCount() == started + 1; }));
  EXPECT_EQ(job->GetState(), JobImpl::kIdle);
}

// A job started where its thread waits in a StartedConversationScope (a script's call) starts no
// reader thread once the thread reads itself: the reply is read on that thread. One it leaves
// unread is read by a reader thread started for it, and completes.
// The host's side of a new connection sends its client info at once. When that comes before the
// start returns, nobody reads yet and a reader thread starts for it, as for anything that comes
// while nobody reads: so the reading caller's count begins once the start returned, and the unread
// case counts exactly one thread from before the start.
TEST_P(JobImplTest, StartForAWaitingThreadStartsAReaderThreadOnlyForAReplyNobodyReads) {
  if (GetParam() != Road::kPipe) GTEST_SKIP() << "over TCP the connection reads with a thread of its own";
  ASSERT_FALSE(Job(kCall, "link")->Run(nullptr));  // the connector's link, made once
  Common::DeferredReleaseService& service = Common::DeferredReleaseService::Instance();
  for (const bool read_by_caller : {true, false}) {
    SCOPED_TRACE(read_by_caller ? "read by the caller" : "left unread");
    const uint64_t before_start = service.StartedCount();
    // The probe answers after 300 ms: long after the caller took over the reading.
    std::shared_ptr<JobImpl> job = Job(kSleep, "300");
    Recorder recorder;
    std::thread::id replied;
    recorder.on_succeeded = [&] { replied = std::this_thread::get_id(); };
    Binding::StartedConversationScope scope;
    ASSERT_FALSE(job->Start(&recorder));
    const uint64_t started = service.StartedCount();
    std::shared_ptr<Communication::Conversation> conversation = scope.Take();
    ASSERT_NE(conversation, nullptr);
    const auto finished = [&] {
      const std::vector<std::string> events = recorder.Events();
      return !events.empty() && events.back() == "finished";
    };
    if (read_by_caller) {
      conversation->ReadUntil(finished);
      EXPECT_EQ(service.StartedCount(), started);
      EXPECT_EQ(replied, std::this_thread::get_id());
    }
    EXPECT_TRUE(Eventually(finished));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"started", "succeeded", "finished"}));
    if (!read_by_caller) {
      EXPECT_EQ(service.StartedCount(), before_start + 1);
      EXPECT_NE(replied, std::this_thread::get_id());
    }
  }
}

TEST_P(JobImplTest, RunReturnsExactlyTheErrorOfTheReply) {
  std::shared_ptr<JobImpl> job = Job(kFail, "AD0042");
  Recorder recorder;
  const Common::Error error = job->Run(&recorder);
  EXPECT_EQ(error.GetCode(), 0xAD0042u);
  EXPECT_EQ(Common::ToUtf8(error.GetText()), "probe failure");
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"started", "failed AD0042", "finished"}));
}

// Text a probe method reads as a number gets an error reply; the host lives and serves on.
TEST_P(JobImplTest, ProbeTextThatIsNoNumberGetsAnErrorReply) {
  const std::pair<uint32_t, const char*> calls[] = {{9, "9001 1 1 zz"}, {kFail, "xyz"}, {kSleep, "xyz"}};
  for (const auto& [method, text] : calls) {
    const Common::Error error = Job(method, text)->Run(nullptr);
    EXPECT_EQ(error.GetCode(), 0x80070057u) << method;
    EXPECT_FALSE(Common::ToUtf8(error.GetText()).empty()) << method;
  }
  EchoRequest* request = nullptr;
  std::shared_ptr<JobImpl> job = Job(kCall, "still here", &request);
  ASSERT_FALSE(job->Run(nullptr));
  EXPECT_EQ(request->echo, "still here");
}

// A connector that fails its first connects, then passes them on.
class FlakyConnector : public Binding::Connector {
 public:
  FlakyConnector(std::shared_ptr<Binding::Connector> inner, int failures) : inner_(std::move(inner)), failures_(failures) {}
  void Connect(Common::Error& error, std::unique_ptr<Connectivity::Connection>& connection,
               Binding::CredentialsProvider* provider, Binding::ConnectContext* context) override {
    if (failures_-- > 0) {
      error = Common::Error::CreateWithAnsiText(0, 0xAD0003, "no service");
      return;
    }
    inner_->Connect(error, connection, provider, context);
  }
  void GetInfo(Binding::ConnectorInfo& info) override { inner_->GetInfo(info); }
  void Invalidate() override { inner_->Invalidate(); }
  bool HasNoCredentials() override { return inner_->HasNoCredentials(); }
  void SetCredentials(const Common::WString& user, const Common::WString& password) override {
    inner_->SetCredentials(user, password);
  }

 private:
  std::shared_ptr<Binding::Connector> inner_;
  int failures_;
};

TEST_P(JobImplTest, AConnectFailureIsReturnedAsItIsAndTheJobStaysIdle) {
  connector_ = std::make_shared<FlakyConnector>(connector_, 1);
  EchoRequest* request = nullptr;
  std::shared_ptr<JobImpl> job = Job(kCall, "again", &request);
  const Common::Error error = job->Run(nullptr);
  EXPECT_EQ(error.GetCode(), 0xAD0003u);
  EXPECT_EQ(Common::ToUtf8(error.GetText()), "no service");
  EXPECT_EQ(job->GetState(), JobImpl::kIdle);
  ASSERT_FALSE(job->Run(nullptr));
  EXPECT_EQ(request->echo, "again");
}

struct NegotiationCase {
  uint64_t client;
  uint64_t since;
  uint32_t server;
  uint32_t minimum;
  uint64_t sent;  // 0: refused with 0xAD0017
};

TEST_P(JobImplTest, TheInterfaceVersionIsNegotiatedAgainstTheServicesList) {
  const NegotiationCase cases[] = {
      {5, 2, 3, 1, 3}, {5, 4, 3, 1, 0}, {2, 1, 3, 1, 2}, {5, 1, 3, 4, 0}, {3, 3, 3, 3, 3},
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "client " << c.client << " since " << c.since << " server " << c.server
                                    << " min " << c.minimum);
    Binding::MethodDescriptor descriptor = velrun_test::ProbeMethod(kVersion);
    descriptor.ClientVersion = c.client;
    descriptor.SinceVersion = c.since;
    auto owned = std::make_unique<EchoRequest>("v", descriptor);
    EchoRequest* request = owned.get();
    auto job = std::make_shared<JobImpl>(
        std::move(owned), connector_, factory_,
        std::make_shared<const Binding::InterfaceList>(Binding::InterfaceList{{9001, c.server, c.minimum, 0}}));
    const Common::Error error = job->Run(nullptr);
    if (c.sent == 0) {
      EXPECT_EQ(error.GetCode(), Binding::kErrorVersionNotSupported);
      // A version failure leaves the job starting.
      EXPECT_EQ(job->GetState(), JobImpl::kStarting);
    } else {
      EXPECT_FALSE(error) << Common::ToUtf8(Common::Error::ToText(error));
      EXPECT_EQ(request->echo, std::to_string(c.sent));  // what the service read
    }
  }
}

TEST_P(JobImplTest, AComponentMissingFromTheListFailsWithItsIdInDecimal) {
  std::shared_ptr<JobImpl> job = Job(kCall, "x", nullptr, {{198, 1, 1, 0}});
  const Common::Error error = job->Run(nullptr);
  EXPECT_EQ(error.GetCode(), Binding::kErrorComponentNotFound);
  EXPECT_EQ(Common::ToUtf8(error.GetText()), "Cannot find a component with ID '9001'.");
  EXPECT_EQ(error.GetNumberField("ComponentID"), 9001u);
  EXPECT_EQ(error.GetFieldNames(), "ComponentID,$module");
}

TEST_P(JobImplTest, CancelWhileRunningEndsRunAndTheJobForGood) {
  std::shared_ptr<JobImpl> job = Job(kSilent, "x");
  Common::Error ran;
  std::thread runner([&] { ran = job->Run(nullptr); });
  ASSERT_TRUE(Eventually([&] { return job->GetState() == JobImpl::kRunning; }));
  EXPECT_FALSE(job->Cancel());
  runner.join();
  EXPECT_EQ(ran.GetCode(), Binding::kErrorCanceled);
  EXPECT_EQ(Common::ToUtf8(ran.GetText()), "The request processing operation has been canceled.");
  EXPECT_EQ(job->Start(nullptr).GetCode(), Binding::kErrorCanceled);
  EXPECT_EQ(job->Cancel().GetCode(), Binding::kErrorCannotCancel);
}

TEST_P(JobImplTest, CancelDuringTheReplyWaitsForItAndTheReplysResultStays) {
  std::shared_ptr<JobImpl> job = Job(kCall, "kept");
  Recorder recorder;
  velrun_test::Gate gate;
  std::atomic<bool> in_reply{false};
  Common::Error from_inside;
  recorder.on_finished = [&] {
    // On the reader thread: a cancel from here does not wait for itself.
    from_inside = job->Cancel();
    in_reply = true;
    gate.Wait();
  };
  ASSERT_FALSE(job->Start(&recorder));
  ASSERT_TRUE(Eventually([&] { return in_reply.load(); }));
  EXPECT_EQ(from_inside.GetCode(), Binding::kErrorCannotCancel);
  Common::Error cancelled;
  std::atomic<bool> returned{false};
  std::thread canceller([&] {
    cancelled = job->Cancel();
    returned = true;
  });
  ASSERT_TRUE(Eventually([&] { return job->GetState() == JobImpl::kCancelWaitsForReply; }));
  EXPECT_FALSE(returned.load());
  gate.Open();
  canceller.join();
  EXPECT_EQ(cancelled.GetCode(), Binding::kErrorCannotCancel);
  EXPECT_TRUE(recorder.Has("succeeded"));
  ASSERT_TRUE(Eventually([&] { return job->GetState() == JobImpl::kIdle; }));
}

TEST_P(JobImplTest, RemoteCancelReachesTheServiceAndItsAnswerReachesTheHandler) {
  std::shared_ptr<JobImpl> job = Job(kSleep, "60000");
  EXPECT_EQ(job->RequestRemoteCancel().GetCode(), Binding::kErrorRemoteCancelNotSent);  // no conversation yet
  Recorder recorder;
  Common::Error ran;
  std::thread runner([&] { ran = job->Run(&recorder); });
  ASSERT_TRUE(Eventually([&] { return job->GetState() == JobImpl::kRunning; }));
  EXPECT_FALSE(job->RequestRemoteCancel());
  runner.join();
  EXPECT_EQ(ran.GetCode(), 0xAD0007u);  // the service ended the call
  EXPECT_TRUE(recorder.Has("cancel succeeded")) << ::testing::PrintToString(recorder.Events());
}

TEST_P(JobImplTest, ASecondRemoteCancelWaitsForTheAnswerOfTheFirst) {
  // The silent probe records cancels but never answers them.
  std::shared_ptr<JobImpl> job = Job(kSilent, "x");
  ASSERT_FALSE(job->Start(nullptr));
  EXPECT_FALSE(job->RequestRemoteCancel());
  EXPECT_EQ(job->RequestRemoteCancel().GetCode(), Binding::kErrorRemoteCancelPending);
  EXPECT_FALSE(job->Cancel());

  std::shared_ptr<JobImpl> unsupported = Job(kSilent, "x", nullptr, {{9001, 3, 1, 0}});
  ASSERT_FALSE(unsupported->Start(nullptr));
  EXPECT_EQ(unsupported->RequestRemoteCancel().GetCode(), Binding::kErrorRemoteCancelUnsupported);
  EXPECT_FALSE(unsupported->Cancel());
}

TEST_P(JobImplTest, AHostThatStopsFailsTheRunningJob) {
  std::shared_ptr<JobImpl> job = Job(kSilent, "x");
  Recorder recorder;
  Common::Error ran;
  std::thread runner([&] { ran = job->Run(&recorder); });
  ASSERT_TRUE(Eventually([&] { return job->GetState() == JobImpl::kRunning; }));
  host_.Stop();
  runner.join();
  EXPECT_EQ(ran.GetCode(), Binding::kErrorRequestFailed);
  EXPECT_EQ(Common::ToUtf8(ran.GetText()), "Failed to process the request.");
  EXPECT_FALSE(ran.GetCause().IsEmpty());
  EXPECT_EQ(job->GetState(), JobImpl::kIdle);

  connector_->Invalidate();
  const Common::Error later = Job(kCall, "x")->Run(nullptr);
  EXPECT_EQ(later.GetCode(), Binding::kErrorConnectionLost);
  EXPECT_EQ(Common::ToUtf8(later.GetText()), "Connection has been lost.");
  EXPECT_EQ(later.GetNumberField("ServiceID"), 46u);
}

TEST_P(JobImplTest, AReplyAfterTheProxyWentIsOnlyLogged) {
  Recorder recorder;
  {
    std::unique_ptr<JobManagement::Job> proxy = Binding::MakeRemoteJob(
        std::make_unique<EchoRequest>("200", velrun_test::ProbeMethod(kSleep)), connector_, factory_,
        std::make_shared<const Binding::InterfaceList>(Binding::InterfaceList{{9001, 3, 1, 0}}));
    ASSERT_FALSE(proxy->Start(&recorder));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(recorder.Events(), std::vector<std::string>{"started"});
}

TEST_P(JobImplTest, AThrowingHandlerStillCompletesTheJob) {
  struct Throwing : Recorder {
    void OnSucceeded() override { throw std::runtime_error("handler failed"); }
  } handler;
  EchoRequest* request = nullptr;
  std::shared_ptr<JobImpl> job = Job(kCall, "on", &request);
  EXPECT_FALSE(job->Run(&handler));
  EXPECT_EQ(request->echo, "on");
  EXPECT_TRUE(handler.Has("finished"));
}

// Eight threads call over one link while calls are cancelled (by their starter, or by another thread
// while the caller reads its reply), dropped while they run, and the host stops: every call ends
// once, with its reply or an error.
TEST_P(JobImplTest, EightThreadsInvokingWithCancelsAndAHostStop) {
  std::atomic<bool> stopping{false};
  std::atomic<int> succeeded{0};
  const auto interfaces = std::make_shared<const Binding::InterfaceList>(Binding::InterfaceList{{9001, 3, 1, 1}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      const std::string text = "t" + std::to_string(t);
      for (int i = 0; i < 40; ++i) {
        enum { kRun, kStartAndCancel, kRunCancelledFromAfar, kDropped };
        const uint32_t pick = random() % 6;
        const int mode = pick < 3 ? kRun : static_cast<int>(pick - 2);
        auto owned = std::make_unique<EchoRequest>(mode == kRun ? text : "5000",
                                                   velrun_test::ProbeMethod(mode == kRun ? kCall : kSleep));
        EchoRequest* request = owned.get();
        // The handler outlives the job's proxy, whose end waits for a running callback.
        Recorder recorder;
        std::unique_ptr<JobManagement::Job> job = Binding::MakeRemoteJob(std::move(owned), connector_, factory_, interfaces);
        const auto delay = std::chrono::microseconds(random() % 2000);
        if (mode == kRun) {
          const Common::Error error = job->Run(&recorder);
          if (!error) {
            EXPECT_EQ(request->echo, text);
            ++succeeded;
          } else {
            EXPECT_TRUE(stopping.load()) << Common::ToUtf8(Common::Error::ToText(error));
          }
          // Run returns after the handler heard the end, once; a start that failed tells it nothing.
          const std::vector<std::string> events = recorder.Events();
          EXPECT_EQ(std::count(events.begin(), events.end(), "finished"), events.empty() ? 0 : 1);
          EXPECT_TRUE(error || !events.empty());
          continue;
        }
        if (mode == kRunCancelledFromAfar) {
          // A cancel takes once the call went out; until then it is tried again.
          std::atomic<bool> returned{false};
          std::thread canceller([&] {
            std::this_thread::sleep_for(delay);
            while (!returned.load() && job->Cancel()) std::this_thread::sleep_for(std::chrono::microseconds(200));
          });
          const Common::Error error = job->Run(&recorder);
          returned = true;
          canceller.join();
          EXPECT_TRUE(error) << "a call of 5 s ended early without an error";
          const std::vector<std::string> events = recorder.Events();
          const auto finished = std::count(events.begin(), events.end(), "finished");
          EXPECT_LE(finished, 1);
          if (!stopping.load()) {
            EXPECT_EQ(finished, 1);
          }
          continue;
        }
        if (job->Start(&recorder)) continue;
        std::this_thread::sleep_for(delay);
        if (mode == kDropped) continue;
        if (random() % 2 == 0) job->RequestRemoteCancel();
        if (!job->Cancel()) {
          EXPECT_TRUE(recorder.Has("finished"));
        }
      }
    });
  }
  EXPECT_TRUE(Eventually([&] { return succeeded.load() >= 40; }));
  stopping = true;
  host_.Stop();
  connector_->Invalidate();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
