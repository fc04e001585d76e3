#include "dml/stores/run_in_turn.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/fake_service.h"
#include "dml/support/fake_post_office.h"

namespace {

// Calls that note their name and thread, and complete as their kind says: 'i' inside the call,
// 'o' on another thread before the call returns, 'p' parked until the test completes it (its job's
// Cancel completes it with 0xF90002).
struct Calls {
  std::vector<Dml::StoreCall> Make(const std::string& kinds) {
    std::vector<Dml::StoreCall> calls;
    for (char kind : kinds) {
      calls.push_back([this, kind](Async::ActionHandler& handler) -> std::shared_ptr<Async::Job> {
        made += kind;
        threads.push_back(std::this_thread::get_id());
        if (kind == 'i') return Async::CompleteWithSuccess(handler);
        if (kind == 'o') {
          std::thread([&handler] { handler.OnCompletion(Common::Error()); }).join();
          return nullptr;
        }
        parked = &handler;
        return std::make_shared<DmlTest::CallbackJob>([&handler] { handler.OnCompletion(Async::MakeCancelledError(1)); });
      });
    }
    return calls;
  }
  std::string made;
  std::vector<std::thread::id> threads;
  Async::ActionHandler* parked = nullptr;
};

TEST(RunInTurn, CallsThatCompleteBeforeTheyReturnRunOnTheCallersThreadWithoutAJob) {
  Calls calls;
  AsyncTest::RecordingHandler handler;
  EXPECT_EQ(Dml::RunInTurn(calls.Make("ioii"), handler), nullptr);
  EXPECT_EQ(calls.made, "ioii");
  ASSERT_EQ(handler.Count(), 1);
  EXPECT_FALSE(handler.Result());
  for (std::thread::id thread : calls.threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

// From the first call that goes on, a job runs the rest once that call completes (on the thread
// that completed it); its failure or a cancel of the job ends the run with nothing more made.
TEST(RunInTurn, ACallThatGoesOnHandsTheRestToAJob) {
  const struct {
    const char* name;
    int end;  // 0: success, 1: failure, 2: cancel of the job
    const char* made;
  } cases[] = {{"success", 0, "ipiip"}, {"failure", 1, "ip"}, {"cancel", 2, "ip"}};
  for (const auto& c : cases) {
    Calls calls;
    AsyncTest::RecordingHandler handler;
    std::shared_ptr<Async::Job> job = Dml::RunInTurn(calls.Make("ipiip"), handler);
    ASSERT_NE(job, nullptr) << c.name;
    EXPECT_EQ(calls.made, "ip") << c.name;
    EXPECT_EQ(handler.Count(), 0) << c.name;
    std::thread::id completer;
    if (c.end == 2) {
      job->Cancel();
    } else {
      std::thread other([&] {
        completer = std::this_thread::get_id();
        calls.parked->OnCompletion(c.end == 0 ? Common::Error() : Common::Error::Create(1, 0xFC0024));
      });
      other.join();
    }
    EXPECT_EQ(calls.made, c.made) << c.name;
    if (c.end == 0) {
      EXPECT_EQ(handler.Count(), 0) << c.name;  // the last call is parked in turn
      EXPECT_EQ(calls.threads[2], completer) << c.name;
      calls.parked->OnCompletion(Common::Error());
    }
    ASSERT_EQ(handler.Count(), 1) << c.name;
    const Common::Error result = handler.Result();
    EXPECT_EQ(result.GetCode(), c.end == 0 ? 0u : c.end == 1 ? 0xFC0024u : 0xF90002u) << c.name;
  }
}

}  // namespace
