// The end of a job that posts through a poster of its own: however a cancel meets its reads, the
// job ends through its end step, after the poster, and an overflow names the backlog.
#include "pybind/services/posting_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "async/errors.h"
#include "common/number_format.h"
#include "common/text.h"
#include "pybind/services/messenger_registry.h"
#include "pycommon/error_codes.h"
#include "python_env.h"

namespace PyBind {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFileTag = Common::FileTag("tests/pybind/posting_job_test.cpp");

template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class PlainMessage final : public MessageBase {
 public:
  explicit PlainMessage(std::atomic<int>& freed) : MessageBase(kMessageActivityProgress), freed_(freed) {}
  ~PlainMessage() override { ++freed_; }
  boost::python::object Render() const override { return boost::python::object(); }

 private:
  std::atomic<int>& freed_;
};

// A script's full bounded queue that nobody reads: an offer is held back (and would be woken by a
// take that never comes), or dropped once its poster gave up.
class FullRegistry final : public MessengerRegistry {
 public:
  uint64_t Register(std::weak_ptr<MessagingClient>, bool) override { return 1; }
  void Unregister(uint64_t) override {}
  bool Deliver(uint64_t, const MessagePtr&) override { return true; }
  OfferResult Offer(uint64_t, const MessagePtr&, const std::shared_ptr<RoomWaiter>& waiter) override {
    if (waiter == nullptr) return OfferResult::kTaken;
    ++in_hand;
    return OfferResult::kFull;
  }
  void BroadcastInterrupt() override {}

  std::atomic<int> in_hand{0};
};

class Ended final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    result_ = result;
    done.store(true, std::memory_order_release);
  }
  Common::Error Result() const { return result_; }
  std::atomic<bool> done{false};

 private:
  Common::Error result_;
};

// Reads that complete in place, each posting one message, the way a subscription replays what it
// holds. A cancel lands inside a read's start: from the test at read `cancel_at` (0: never), or
// from the poster once it has overflowed (the read in progress then completes only after that
// cancel has reached the job).
class ReplayJob final : public PostingJob<ReplayJob> {
 public:
  ReplayJob(std::shared_ptr<MessengerRegistry> registry, std::atomic<int>& freed, int cancel_at)
      : PostingJob(std::move(registry), 1, 1, nullptr),
        freed_(freed),
        cancel_at_(cancel_at),
        read_([this](Async::ActionHandler& handler) {
          GetPoster()->Post(std::make_shared<PlainMessage>(freed_));
          ++reads;
          if (reads == cancel_at_) Cancel();
          if (GetPoster()->Overflowed()) Eventually([this] { return cancelled_.load(); });
          return Async::CompleteWithSuccess(handler);
        }) {}

  void Start(Async::ActionHandler& handler) {
    Prepare(handler, &ReplayJob::OnEnded);
    StartAction(read_, &ReplayJob::OnRead);
  }
  void Cancel() override {
    PostingJob::Cancel();
    cancelled_.store(true);
  }

  std::atomic<int> reads{0};

 private:
  Common::Error OnRead() { return ReadOn(read_, &ReplayJob::OnRead, VELRUN_TAG(1)); }

  std::atomic<int>& freed_;
  const int cancel_at_;
  std::atomic<bool> cancelled_{false};
  Async::ActionAdaptor read_;
};

TEST(PostingJob, AnOverflowThatCancelsInsideAReadEndsWithTheBacklogErrorAfterThePoster) {
  test::EnsureInterpreter();
  auto registry = std::make_shared<FullRegistry>();
  std::atomic<int> freed{0};
  Ended ended;
  int posted = 0;  // the backlog fills only once the poster holds one in hand: at least limit + 2
  {
    auto job = std::make_shared<ReplayJob>(registry, freed, 0);
    job->Start(ended);
    ASSERT_TRUE(Eventually([&] { return ended.done.load(std::memory_order_acquire); }));
    posted = job->reads.load();
  }
  const Common::Error result = ended.Result();
  EXPECT_EQ(result.GetCode(), kErrorSubscriptionBacklog) << Common::ToUtf8(result.GetText());
  const std::string limit = Common::DecimalText(SubscriptionBacklogLimit());
  EXPECT_NE(Common::ToUtf8(result.GetText()).find("more than " + limit + " messages"), std::string::npos);
  // Nothing was handed over after the one in hand, and every message posted went.
  EXPECT_EQ(registry->in_hand.load(), 1);
  EXPECT_GE(posted, static_cast<int>(SubscriptionBacklogLimit()) + 2);
  EXPECT_TRUE(Eventually([&] { return freed.load() == posted; })) << freed.load() << " of " << posted;
}

// The script's cancel_action while a subscription replays its present objects into a full queue:
// the job ends with the cancel only once its poster has dropped what it held, so nothing reaches
// the queue after the completion.
TEST(PostingJob, ACancelInsideAReadDropsWhatThePosterHoldsBeforeTheJobEnds) {
  test::EnsureInterpreter();
  constexpr int kCancelAt = 50;
  auto registry = std::make_shared<FullRegistry>();
  std::atomic<int> freed{0};
  Ended ended;
  auto job = std::make_shared<ReplayJob>(registry, freed, kCancelAt);
  job->Start(ended);
  ASSERT_TRUE(Eventually([&] { return ended.done.load(std::memory_order_acquire); }));
  EXPECT_TRUE(Async::IsCancelled(ended.Result())) << Common::ToUtf8(ended.Result().GetText());
  EXPECT_EQ(job->reads.load(), kCancelAt);
  // The job is still there: what its poster held went with the end of the request, not with it.
  EXPECT_TRUE(Eventually([&] { return freed.load() == kCancelAt; })) << freed.load() << " of " << kCancelAt;
  EXPECT_LE(registry->in_hand.load(), 1);  // none after the first, which may not have been taken yet
  job.reset();
}

}  // namespace
}  // namespace PyBind
