#include "async/job_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/job_pool.h"
#include "common/trace.h"
#include "fake_service.h"
#include "job_harness.h"

namespace {

using AsyncTest::RecordingHandler;

// An action that stays running until completed by hand; records the order of cancels.
struct Pending {
  AsyncTest::ScriptedAction action;
  std::shared_ptr<AsyncTest::ScriptedJob> job = std::make_shared<AsyncTest::ScriptedJob>();
  Async::ActionHandler* handler = nullptr;

  Pending(std::vector<int>* cancel_order, int id) {
    action.script = [this](Async::ActionHandler& h) {
      handler = &h;
      return job;
    };
    job->on_cancel = [cancel_order, id] {
      if (cancel_order) cancel_order->push_back(id);
    };
  }
};

struct Client : Async::JobRegistry<int>::CompletionHandler {
  std::mutex mutex;
  std::vector<std::pair<int, uint32_t>> completions;
  bool throw_error = false;
  void OnCompletion(const Common::Error& result, int& data) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      completions.push_back({data, result.GetCode()});
    }
    if (throw_error) throw Common::Error::Create(1, 0x00AB0001);
  }
};

class CaptureTrace : public Common::TraceLogic {
 public:
  CaptureTrace() { Common::AddTraceLogic(this); }
  ~CaptureTrace() override { Common::RemoveTraceLogic(this); }
  void TraceMessage(int32_t, int32_t, int32_t, const Common::WChar*) override {}
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {}
  void TraceError(int32_t level, const Common::Error& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors.push_back({level, error});
  }
  std::vector<std::pair<int32_t, Common::Error>> errors;

 private:
  std::mutex mutex_;
};

struct RegistryRig {
  Async::CommonDescriptiveEntity owner{0x99, u"Registry owner."};
  Async::JobRegistry<int> registry{owner};
  Client client;
};

TEST(JobRegistry, ShutdownOfAnEmptyRegistryCompletesAtOnce) {
  RegistryRig rig;
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = rig.registry.Shutdown(handler, false);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_TRUE(handler.Result().IsEmpty());
  EXPECT_EQ(job->Describe().message_id, 0x6298A2D9C3A1E7A3ULL);
  EXPECT_EQ(job->Describe().text, u"ASYNC: Job registry soft shutdown job.");
}

TEST(JobRegistry, HardShutdownCancelsRunningJobsInOrderAndEndsWithTheLast) {
  RegistryRig rig;
  std::vector<int> cancel_order;
  Pending a(&cancel_order, 1), b(&cancel_order, 2), c(&cancel_order, 3);
  rig.registry.Execute(a.action, 1, rig.client);
  rig.registry.Execute(b.action, 2, rig.client);
  rig.registry.Execute(c.action, 3, rig.client);
  RecordingHandler handler;
  std::shared_ptr<Async::Job> job = rig.registry.Shutdown(handler, true);
  EXPECT_EQ(job->Describe().text, u"ASYNC: Job registry hard shutdown job.");
  EXPECT_EQ(cancel_order, (std::vector<int>{1, 2, 3}));
  a.handler->OnCompletion(Async::GetCancelledError());
  b.handler->OnCompletion(Async::GetCancelledError());
  EXPECT_EQ(handler.Count(), 0);
  std::thread last([&] { c.handler->OnCompletion(Async::GetCancelledError()); });
  const std::thread::id last_id = last.get_id();
  last.join();
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_EQ(handler.Thread(), last_id);
  EXPECT_EQ(rig.client.completions.size(), 3u);
}

TEST(JobRegistry, SoftShutdownWaitsWithoutCancelling) {
  RegistryRig rig;
  std::vector<int> cancel_order;
  Pending a(&cancel_order, 1);
  rig.registry.Execute(a.action, 1, rig.client);
  RecordingHandler handler;
  rig.registry.Shutdown(handler, false);
  EXPECT_TRUE(cancel_order.empty());
  EXPECT_EQ(handler.Count(), 0);
  a.handler->OnCompletion(Common::Error());
  EXPECT_EQ(handler.Count(), 1);
}

// What the owner's destructor runs: the job that a soft shutdown left running is cancelled, and
// the call returns only once it has completed (here on another thread, a little later).
TEST(JobRegistry, ShutdownAndWaitCancelsWhatASoftShutdownLeftRunning) {
  RegistryRig rig;
  Pending a(nullptr, 1);
  std::thread late;
  a.job->on_cancel = [&] {
    late = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      a.handler->OnCompletion(Async::GetCancelledError());
    });
  };
  rig.registry.Execute(a.action, 1, rig.client);
  RecordingHandler soft;
  rig.registry.Shutdown(soft, false);
  rig.registry.ShutdownAndWait();
  EXPECT_EQ(a.job->cancels.load(), 1);
  EXPECT_EQ(rig.client.completions.size(), 1u);
  EXPECT_EQ(soft.Count(), 1);
  late.join();
}

TEST(JobRegistry, AJobPoolGoingAwayCancelsAndWaitsForItsJobs) {
  Pending a(nullptr, 1);
  a.job->on_cancel = [&] { a.handler->OnCompletion(Async::GetCancelledError()); };
  auto handler = std::make_shared<RecordingHandler>();
  {
    Async::JobPool pool("Test pool.", 0x77, nullptr);
    pool.Execute(a.action, handler);
  }
  EXPECT_EQ(a.job->cancels.load(), 1);
  EXPECT_EQ(handler->Count(), 1);
}

TEST(JobRegistry, AfterShutdownWorkIsRefusedAndASecondShutdownTooLate) {
  RegistryRig rig;
  Pending before(nullptr, 1);
  rig.registry.Execute(before.action, 1, rig.client);
  RecordingHandler first;
  rig.registry.Shutdown(first, false);

  Pending after(nullptr, 2);
  std::shared_ptr<Async::Job> refused = rig.registry.Execute(after.action, 2, rig.client);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(after.action.executions.load(), 0);
  ASSERT_EQ(rig.client.completions.size(), 1u);
  EXPECT_EQ(rig.client.completions[0], (std::pair<int, uint32_t>{2, Async::kErrorServiceStopping}));

  RecordingHandler second;
  EXPECT_EQ(rig.registry.Shutdown(second, true), nullptr);
  ASSERT_EQ(second.Count(), 1);
  EXPECT_EQ(second.Result().GetCode(), Async::kErrorNoResult);
  EXPECT_EQ(second.Result().GetText(), u"ASYNC: The operation is already being canceled at the moment.");
  EXPECT_EQ(second.Result().GetNumberField("TraceLevel"), 1u);

  EXPECT_EQ(first.Count(), 0);
  before.handler->OnCompletion(Common::Error());
  EXPECT_EQ(first.Count(), 1);
}

TEST(JobRegistry, ThrowingClientCompletionIsTracedAndTheRecordStillLeaves) {
  CaptureTrace trace;
  RegistryRig rig;
  rig.client.throw_error = true;
  Async::ImmediateResultAction done{Common::Error()};
  rig.registry.Execute(done, 1, rig.client);
  ASSERT_EQ(trace.errors.size(), 1u);
  EXPECT_EQ(trace.errors[0].first, Common::kTraceError);
  EXPECT_EQ(trace.errors[0].second.GetCode(), Async::kErrorCompletionException);
  EXPECT_EQ(trace.errors[0].second.GetCause().GetCode(), 0x00AB0001u);
  RecordingHandler handler;
  rig.registry.Shutdown(handler, false);
  EXPECT_EQ(handler.Count(), 1);  // nothing left registered
}

TEST(JobRegistry, FailuresOfItsJobsAreDecoratedWithTheOwner) {
  RegistryRig rig;
  Async::ImmediateResultAction fails{Common::Error::Create(1, 0x00AB0002)};
  rig.registry.Execute(fails, 7, rig.client);
  ASSERT_EQ(rig.client.completions.size(), 1u);
  EXPECT_EQ(rig.client.completions[0].second, Async::kErrorJobFailed);
}

}  // namespace
