// Deliveries of the progress component: handlers added and removed while reports reach them, on
// the delivering thread and on others.
#include "core/progresses.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/watchdog.h"
#include "core/recording_handler.h"
#include "support/child_test.h"

namespace Core {
namespace {

using velrun_test::RecordingHandler;

Common::Guid Job(uint8_t n) {
  uint8_t bytes[16] = {n};
  return Common::Guid::FromBytes(bytes);
}

void Report(ProgressesImpl& progresses, const Common::Guid& job) {
  Common::Error error;
  progresses.SetProgress(error, job, Progress());
  EXPECT_FALSE(error);
}

class ThrowingHandler : public RecordingHandler {
 public:
  void OnProgress(const Progress& progress) override {
    RecordingHandler::OnProgress(progress);
    throw Common::Error::Create(Common::LineTag(), 0x123);
  }
};

TEST(ProgressesTest, AHandlersErrorDoesNotStopTheOthers) {
  ProgressesImpl progresses;
  ThrowingHandler first;
  RecordingHandler second;
  progresses.AddHandler(Job(1), &first);
  progresses.AddHandler(Job(1), &second);
  Report(progresses, Job(1));
  Report(progresses, Job(2));  // nobody registered: dropped
  EXPECT_EQ(first.Progresses(), 1u);
  EXPECT_EQ(second.Progresses(), 1u);
  progresses.RemoveHandler(Job(1), &first);
  progresses.RemoveHandler(Job(1), &second);
}

TEST(ProgressesTest, RemovalInsideADeliveryOnItsOwnThreadReturnsAtOnce) {
  TestSupport::Watchdog watchdog;
  ProgressesImpl progresses;
  RecordingHandler self, later, other_job;
  // The first handler removes itself and the one after it, which is then not called.
  self.during = [&] {
    progresses.RemoveHandler(Job(1), &self);
    progresses.RemoveHandler(Job(1), &later);
    progresses.AddHandler(Job(2), &other_job);
  };
  progresses.AddHandler(Job(1), &self);
  progresses.AddHandler(Job(1), &later);
  Report(progresses, Job(1));
  Report(progresses, Job(1));
  EXPECT_EQ(self.Progresses(), 1u);
  EXPECT_EQ(later.Progresses(), 0u);
  EXPECT_EQ(progresses.CountHandlers(Job(1)), 0u);
  EXPECT_EQ(progresses.CountHandlers(Job(2)), 1u);
  progresses.RemoveHandler(Job(2), &other_job);
}

TEST(ProgressesTest, RemovalFromAnotherThreadWaitsForTheRunningDelivery) {
  TestSupport::Watchdog watchdog;
  ProgressesImpl progresses;
  RecordingHandler handler;
  std::promise<void> entered;
  std::atomic<bool> returned{false};
  std::atomic<bool> removal_done_before_return{false};
  handler.during = [&] {
    entered.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    returned = true;
  };
  progresses.AddHandler(Job(1), &handler);
  std::thread deliverer([&] { Report(progresses, Job(1)); });
  entered.get_future().wait();
  progresses.RemoveHandler(Job(1), &handler);
  removal_done_before_return = !returned.load();
  deliverer.join();
  EXPECT_FALSE(removal_done_before_return.load());
  EXPECT_EQ(handler.Progresses(), 1u);
}

// Reports on many threads while handlers come and go; run under ThreadSanitizer too.
TEST(ProgressesTest, DeliveriesWithHandlersComingAndGoing) {
  TestSupport::Watchdog watchdog;
  ProgressesImpl progresses;
  constexpr int kJobs = 4;
  constexpr int kThreads = 4;
  std::atomic<bool> stop{false};
  std::vector<std::thread> reporters;
  for (int t = 0; t < kThreads; ++t) {
    reporters.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) Report(progresses, Job(static_cast<uint8_t>((t + i) % kJobs)));
    });
  }
  std::vector<std::thread> churners;
  for (int t = 0; t < kThreads; ++t) {
    churners.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        RecordingHandler handler;
        const Common::Guid job = Job(static_cast<uint8_t>((t + i) % kJobs));
        if (i % 3 == 0) handler.during = [&] { progresses.RemoveHandler(job, &handler); };
        progresses.AddHandler(job, &handler);
        std::this_thread::yield();
        progresses.RemoveHandler(job, &handler);
        // Destroyed here: nothing may call it any more.
      }
    });
  }
  for (std::thread& churner : churners) churner.join();
  stop = true;
  for (std::thread& reporter : reporters) reporter.join();
  for (int j = 0; j < kJobs; ++j) EXPECT_EQ(progresses.CountHandlers(Job(static_cast<uint8_t>(j))), 0u);
}

constexpr char kExitChild[] = "ProgressesExitTest.ChildExitsDuringADelivery";

// In a process of its own: exit while another thread is inside a delivery to a registered handler.
TEST(ProgressesExitTest, ChildExitsDuringADelivery) {
  if (!velrun_test::ChildTestWanted(kExitChild)) GTEST_SKIP();
  static RecordingHandler* handler = new RecordingHandler();
  handler->during = [] { std::this_thread::sleep_for(std::chrono::seconds(30)); };
  GetProgresses()->AddHandler(Job(9), handler);
  std::thread([] { Report(*GetProgresses(), Job(9)); }).detach();
  while (handler->Progresses() == 0) std::this_thread::yield();
  std::exit(0);
}

TEST(ProgressesExitTest, AProcessExitsWithAHandlerStillRegistered) {
  char path[] = "/tmp/velrun-progresses-exit-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_NE(fd, -1);
  ::close(fd);
  std::string output;
  EXPECT_EQ(velrun_test::RunTestInChild(kExitChild, {}, path, &output), 0) << output;
  ::unlink(path);
}

}  // namespace
}  // namespace Core
