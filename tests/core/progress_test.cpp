#include "core/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "binding/job_control.h"
#include "core/progresses.h"
#include "core/recording_handler.h"

namespace {

bool AboutNow(int64_t stamp) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  return stamp >= now - 5 && stamp <= now;
}

TEST(Progress, Setters) {
  Core::Progress progress;
  EXPECT_EQ(progress.GetTotal(), 0u);
  EXPECT_EQ(progress.GetCurrent(), 0u);
  EXPECT_TRUE(progress.GetMessage().empty());
  EXPECT_TRUE(progress.GetApplicationData().empty());
  EXPECT_TRUE(AboutNow(progress.GetTimestamp()));

  progress.SetTimestamp(0);
  EXPECT_EQ(progress.GetTimestamp(), 0);
  progress.SetCurrent(4);
  EXPECT_EQ(progress.GetCurrent(), 4u);
  EXPECT_TRUE(AboutNow(progress.GetTimestamp()));
  for (int setter = 0; setter < 3; ++setter) {
    progress.SetTimestamp(-1);
    if (setter == 0) progress.SetTotal(9);
    if (setter == 1) progress.SetMessage(u"half way\n");
    if (setter == 2) progress.SetApplicationData("ab", 2);
    EXPECT_TRUE(AboutNow(progress.GetTimestamp())) << setter;
  }
  EXPECT_EQ(progress.GetTotal(), 9u);
  EXPECT_EQ(progress.GetMessage(), u"half way\n");

  const uint8_t five[] = {1, 2, 3, 4, 5};
  const uint8_t three[] = {7, 8, 9};
  progress.SetApplicationData(five, 5);
  progress.SetApplicationData(three, 3);
  EXPECT_EQ(progress.GetApplicationData(), (std::vector<uint8_t>{7, 8, 9}));
  progress.SetApplicationData(three, 0);
  EXPECT_TRUE(progress.GetApplicationData().empty());
  progress.SetTimestamp(1234567890123);
  EXPECT_EQ(progress.GetTimestamp(), 1234567890123);
}

// Each test runs in a process of its own under CTest, so the race for the first call is real there.
TEST(Progresses, ManyThreadsGetOneEndpoint) {
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::vector<Core::ProgressesImpl*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      seen[i] = Core::GetProgresses();
      // The endpoint is usable at once on every thread.
      EXPECT_EQ(seen[i]->CountHandlers(Common::Guid()), 0u);
    });
  }
  for (std::thread& t : threads) t.join();
  for (Core::ProgressesImpl* endpoint : seen) EXPECT_EQ(endpoint, seen[0]);
  ASSERT_NE(seen[0], nullptr);
  const std::shared_ptr<Binding::JobControl> control = Binding::JobControlAccessor::Get()->GetJobControl();
  EXPECT_EQ(control.get(), static_cast<Binding::JobControl*>(seen[0]));
  EXPECT_EQ(Core::GetProgresses(), seen[0]);
}

TEST(Progresses, HandlersAndReports) {
  Core::ProgressesImpl endpoint;
  const Common::Guid job = Common::TextToGuid(std::string("11111111-2222-3333-4444-555555555555"));
  velrun_test::RecordingHandler first_handler, second_handler;
  JobManagement::JobHandler* first = &first_handler;
  JobManagement::JobHandler* second = &second_handler;
  endpoint.AddHandler(job, first);
  endpoint.AddHandler(job, first);
  endpoint.AddHandler(job, second);
  EXPECT_EQ(endpoint.CountHandlers(job), 2u);
  endpoint.RemoveHandler(job, first);
  endpoint.RemoveHandler(Common::Guid(), second);
  EXPECT_EQ(endpoint.CountHandlers(job), 1u);
  Common::Error error = Common::Error::Create(Common::LineTag(), 5);
  endpoint.SetProgress(error, job, Core::Progress());
  EXPECT_TRUE(error.IsEmpty());
  Core::CallbackArguments result{{"k", u"v"}};
  error = Common::Error::Create(Common::LineTag(), 5);
  endpoint.Callback(error, job, {}, result);
  EXPECT_TRUE(error.IsEmpty());
  EXPECT_EQ(result.size(), 1u);
  EXPECT_EQ(first_handler.progresses.size(), 0u);
  EXPECT_EQ(second_handler.progresses.size(), 1u);
  EXPECT_EQ(second_handler.callbacks.size(), 1u);
  endpoint.RemoveHandler(job, second);
  EXPECT_EQ(endpoint.CountHandlers(job), 0u);
}

TEST(JobControlAccessor, HoldsOneControl) {
  Binding::JobControlAccessor* accessor = Binding::JobControlAccessor::Get();
  EXPECT_EQ(accessor, Binding::JobControlAccessor::Get());
  const std::shared_ptr<Binding::JobControl> saved = accessor->GetJobControl();
  auto replacement = std::make_shared<Core::ProgressesImpl>();
  accessor->SetJobControl(replacement);
  EXPECT_EQ(accessor->GetJobControl(), std::shared_ptr<Binding::JobControl>(replacement));
  EXPECT_EQ(replacement.use_count(), 2);
  accessor->SetJobControl(saved);
  EXPECT_EQ(replacement.use_count(), 1);
}

}  // namespace
