// A listen action cancelled while its start still runs (the initial report of a large view): it
// stops reporting at the cancel, its completion message comes, and only then, on a worker, does the
// listen's state go.
#include "pybind/tol/tol_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "async/service.h"
#include "dml/support/fake_post_office.h"
#include "pybind/runtime/execution_system.h"
#include "pybind/services/messenger_registry.h"
#include "python_env.h"
#include "tol/listening/listening_fixtures.h"

namespace PyBind {
namespace {

using namespace std::chrono_literals;

// Takes every message at once and keeps their types.
class RecordingRegistry final : public MessengerRegistry {
 public:
  uint64_t Register(std::weak_ptr<MessagingClient>, bool) override { return 1; }
  void Unregister(uint64_t) override {}
  bool Deliver(uint64_t, const MessagePtr& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    types_.push_back(message->GetTypeId());
    changed_.notify_all();
    return true;
  }
  void BroadcastInterrupt() override {}

  bool Completed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !types_.empty() && types_.back() == kMessageCompletion;
  }
  bool WaitForCompletion() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return !types_.empty() && types_.back() == kMessageCompletion; });
  }
  std::vector<uint32_t> Types() {
    std::lock_guard<std::mutex> lock(mutex_);
    return types_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> types_;
};

// Notes, when it goes, on which thread and whether the action's completion had been delivered.
class WatchedSubscription final : public DmlTest::FakeSubscription {
 public:
  struct Watch {
    std::mutex mutex;
    std::condition_variable gone;
    bool destroyed = false;
    bool after_completion = false;
    std::thread::id thread;
  };
  WatchedSubscription(RecordingRegistry& registry, std::shared_ptr<Watch> watch)
      : registry_(registry), watch_(std::move(watch)) {}
  ~WatchedSubscription() override {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->destroyed = true;
    watch_->after_completion = registry_.Completed();
    watch_->thread = std::this_thread::get_id();
    watch_->gone.notify_all();
  }

 private:
  RecordingRegistry& registry_;
  const std::shared_ptr<Watch> watch_;
};

// Reports `records` inside Subscribe and runs `at_third` after the third.
class ReportingOffice final : public Dml::PostOffice {
 public:
  std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec&, Dml::ReportReader& initial,
                                        std::unique_ptr<Dml::Subscription>& out,
                                        Async::ActionHandler& handler) override {
    for (size_t n = 0; n < records.size(); ++n) {
      initial.OnReport(*records[n]);
      if (n == 2) at_third();
    }
    out = std::move(subscription);
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> Report(const Dml::ViewSpec&, Dml::ReportReader&, Async::ActionHandler& handler) override {
    return Async::CompleteWithSuccess(handler);
  }

  std::vector<Dml::UnitPtr> records;
  std::function<void()> at_third;
  std::unique_ptr<Dml::Subscription> subscription;
};

TEST(TolListen, CancelDuringTheInitialReportEndsItAndTheListenGoesOnAWorkerAfterTheCompletion) {
  test::EnsureInterpreter();
  auto registry = std::make_shared<RecordingRegistry>();
  std::shared_ptr<ExecutionSystem> system = CreateExecutionSystem(std::make_shared<Common::Event>(true, false));
  system->SetMessengerRegistry(registry.get());
  auto watch = std::make_shared<WatchedSubscription::Watch>();
  auto office = std::make_shared<ReportingOffice>();
  office->records.assign(1000, TolTest::MakeActivity(TolTest::Record(1)));  // each one reported anew
  office->subscription = std::make_unique<WatchedSubscription>(*registry, watch);

  TolListenRequest request;
  request.action_id = system->NewJobId();
  request.flags = 15;
  request.messenger_id = 1;
  request.registry = registry;
  request.office = office;
  request.factory = &Por::Testing::F();
  const uint64_t id = request.action_id;
  // The script's cancel arrives from its own thread while the report is being replayed (once the
  // launch has returned, so the system knows the action's job).
  std::promise<void> launched;
  std::shared_future<void> launch_returned = launched.get_future().share();
  office->at_third = [&system, id, launch_returned] {
    launch_returned.wait();
    std::thread([&system, id] { system->Cancel(id); }).join();
  };
  system->Launch(id, MakeListenAction(std::move(request)), Common::GuidTemplate(), 1);
  launched.set_value();

  ASSERT_TRUE(registry->WaitForCompletion());
  const std::vector<uint32_t> types = registry->Types();
  EXPECT_LE(std::count(types.begin(), types.end(), kMessageActivityInInterest), 3) << "reported on after the cancel";

  system->NewJobId();  // lets go of the completed action, as a script's next call does
  std::unique_lock<std::mutex> lock(watch->mutex);
  ASSERT_TRUE(watch->gone.wait_for(lock, 10s, [&] { return watch->destroyed; }));
  EXPECT_TRUE(watch->after_completion);
  EXPECT_NE(watch->thread, std::this_thread::get_id());
  lock.unlock();
  system->Shutdown();
  Async::Detail::DestroyService(true);  // waits for the release task, as the runtime's exit does
}

}  // namespace
}  // namespace PyBind
