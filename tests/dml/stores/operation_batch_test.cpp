#include "dml/stores/operation_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "async/errors.h"
#include "common/sync.h"
#include "common/text.h"
#include "common/trace.h"
#include "dml/client/options/errors.h"
#include "dml/object_key.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/util/unit_compare.h"
#include "support/busy_pause.h"

namespace {

using namespace Por::Testing;
using DmlTest::KeyedObject;
using DmlTest::KeyOf;
using DmlTest::RunSync;
using DmlTest::TestObjectStore;

std::string Id(uint32_t n) { return TestObjectStore::IdText(Dml::GetObjectId(*KeyedObject(n))); }

// Keeps the errors traced while it is registered.
class TraceRecorder : public Common::TraceLogic {
 public:
  TraceRecorder() { Common::AddTraceLogic(this); }
  ~TraceRecorder() override { Common::RemoveTraceLogic(this); }
  void TraceMessage(int32_t, int32_t, int32_t, const Common::WChar*) override {}
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {}
  void TraceError(int32_t level, const Common::Error& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error.HasCode(0xFC0001)) errors.emplace_back(level, error);
  }
  std::vector<std::pair<int32_t, Common::Error>> errors;

 private:
  std::mutex mutex_;
};

Common::Error Injected(uint32_t code) { return Common::Error::Create(0x1, code); }

DmlTest::TestStoreOptions MakeOptions(bool on_worker) {
  DmlTest::TestStoreOptions options;
  options.complete_on_worker = on_worker;
  return options;
}

// The batch cases, with the store completing inline and on worker threads.
class BatchTest : public testing::TestWithParam<bool> {
 protected:
  BatchTest() : store_(F(), MakeOptions(GetParam())) {}
  Common::Error Run(Dml::StoreOperationBatch& batch) {
    return RunSync([&](Async::ActionHandler& h) { return batch.Run(store_, h); });
  }
  void Seed(std::initializer_list<uint32_t> numbers, std::initializer_list<uint32_t> descending = {}) {
    for (uint32_t n : numbers) store_.Put(*KeyedObject(n, {{"kind", Str(u"a")}}));
    for (uint32_t n : descending) store_.Put(*KeyedObject(n, {{"kind", Str(u"b")}}));
    store_.ClearCalls();
  }
  TestObjectStore store_;
};

TEST_P(BatchTest, EmptyBatchCommits) {
  Dml::StoreOperationBatch batch;
  EXPECT_FALSE(Run(batch));
  EXPECT_EQ(store_.Calls(), (std::vector<std::string>{"Begin", "Commit"}));
}

TEST_P(BatchTest, OperationsRunInOrderInOneTransaction) {
  Seed({1});
  UnitPtr created = KeyedObject(2);
  UnitPtr key1 = KeyOf(1);
  Dml::StoreOperationBatch batch;
  batch.Append(Dml::StoreOperations::MakeCreate(*created));
  batch.Append({Dml::StoreOperations::MakeDelete(*key1)});
  EXPECT_EQ(batch.GetSize(), 2u);
  EXPECT_FALSE(Run(batch));
  EXPECT_TRUE(batch.IsEmpty());
  EXPECT_EQ(store_.Calls(), (std::vector<std::string>{"Begin", "Create " + Id(2), "Delete " + Id(1), "Commit"}));
  ASSERT_EQ(store_.Objects().size(), 1u);
  EXPECT_EQ(Dml::GetObjectId(*store_.Objects()[0]), Dml::GetObjectId(*created));
}

TEST_P(BatchTest, FailingOperationStopsAndRollsBack) {
  UnitPtr a = KeyedObject(1);
  UnitPtr b = KeyedObject(2);
  Dml::StoreOperationBatch batch;
  batch.Append(Dml::StoreOperations::MakeCreate(*a));
  batch.Append(Dml::StoreOperations::MakeCreate(*a));
  batch.Append(Dml::StoreOperations::MakeCreate(*b));
  Common::Error error = Run(batch);
  EXPECT_EQ(error.GetCode(), 0xFC0020u);  // the operation's own error
  EXPECT_EQ(store_.Calls(), (std::vector<std::string>{"Begin", "Create " + Id(1), "Create " + Id(1), "Rollback"}));
  EXPECT_TRUE(store_.Objects().empty());
}

TEST_P(BatchTest, FailingCommitIsRolledBack) {
  UnitPtr a = KeyedObject(1);
  store_.FailNext("Commit", Injected(0xFC0042));
  Dml::StoreOperationBatch batch;
  batch.Append(Dml::StoreOperations::MakeCreate(*a));
  EXPECT_EQ(Run(batch).GetCode(), 0xFC0042u);
  EXPECT_EQ(store_.Calls(), (std::vector<std::string>{"Begin", "Create " + Id(1), "Commit", "Rollback"}));
  EXPECT_TRUE(store_.Objects().empty());
}

TEST_P(BatchTest, FailingRollbackIsTracedOnce) {
  TraceRecorder traces;
  UnitPtr key = KeyOf(9);
  store_.FailNext("Rollback", Injected(0xFC0043));
  Dml::StoreOperationBatch batch;
  batch.Append(Dml::StoreOperations::MakeDelete(*key));
  Common::Error error = Run(batch);
  EXPECT_EQ(error.GetCode(), 0xFC001Bu);
  EXPECT_FALSE(error.HasCode(0xFC0043));
  ASSERT_EQ(traces.errors.size(), 1u);
  EXPECT_EQ(traces.errors[0].first, 4);
  EXPECT_EQ(traces.errors[0].second.GetCode(), 0xFC0001u);
  EXPECT_EQ(traces.errors[0].second.GetText(), u"Transaction rollback has failed");
  EXPECT_EQ(traces.errors[0].second.GetCause().GetCode(), 0xFC0043u);
}

TEST_P(BatchTest, FailingBeginNeedsNoRollback) {
  TraceRecorder traces;
  store_.FailNext("Begin", Injected(0xFC0044));
  UnitPtr a = KeyedObject(1);
  Dml::StoreOperationBatch batch;
  batch.Append(Dml::StoreOperations::MakeCreate(*a));
  EXPECT_EQ(Run(batch).GetCode(), 0xFC0044u);
  EXPECT_EQ(store_.Calls(), std::vector<std::string>{"Begin"});
  EXPECT_TRUE(traces.errors.empty());
}

TEST_P(BatchTest, SelectImageByKeyEvenWhenCounting) {
  Seed({1, 2});
  Dml::ReportSpecification request = DmlTest::Request(With(KeyOf(2), "ObjectID", Nil()), DmlTest::CounterOptions());
  auto consumer = std::make_unique<DmlTest::CollectingConsumer>();
  DmlTest::CollectingConsumer* found = consumer.get();
  Dml::StoreOperationPtr select = Dml::StoreOperations::MakeSelectObjectImage(request, std::move(consumer));
  Dml::StoreOperationBatch batch;
  batch.Append(select);  // the operation owns the consumer: keep it
  EXPECT_FALSE(Run(batch));
  EXPECT_EQ(store_.Calls(), (std::vector<std::string>{"Begin", "SelectObjectByKey", "Commit"}));
  ASSERT_EQ(found->objects.size(), 1u);
  EXPECT_EQ(Dml::GetObjectId(*found->objects[0]), Dml::GetObjectId(*KeyedObject(2)));
}

TEST_P(BatchTest, PatternOperations) {
  Seed({1, 2, 3}, {4, 5});
  // Nothing selected: only the read.
  UnitPtr patch = Por::Util::CreatePackedDiff(*Comp({{"kind", Str(u"a")}}), *Comp({{"kind", Str(u"c")}}), F());
  Dml::ReportSpecification none = DmlTest::Request(Comp({{"kind", Str(u"z")}}));
  Dml::StoreOperationBatch batch;
  batch.Append(Dml::StoreOperations::MakeUpdateByPattern(none, *patch, F()));
  EXPECT_FALSE(Run(batch));
  EXPECT_EQ(store_.Calls(), (std::vector<std::string>{"Begin", "ReadObjects", "Commit"}));

  // Every key first, then the changes in delivery order (here n descending).
  store_.ClearCalls();
  UnitPtr descending = Comp({{"SortingOptions", DmlTest::SortKey("n", true)}});
  batch.Append(Dml::StoreOperations::MakeUpdateByPattern(DmlTest::Request(Comp({{"kind", Str(u"a")}}), std::move(descending)),
                                                         *patch, F()));
  batch.Append(Dml::StoreOperations::MakeDeleteByPattern(DmlTest::Request(Comp({{"kind", Str(u"b")}}),
                                                                          Comp({{"SortingOptions", DmlTest::SortKey("n", true)}})),
                                                         F()));
  EXPECT_FALSE(Run(batch));
  EXPECT_EQ(store_.Calls(), (std::vector<std::string>{"Begin", "ReadObjects", "Update " + Id(3), "Update " + Id(2),
                                                      "Update " + Id(1), "ReadObjects", "Delete " + Id(5),
                                                      "Delete " + Id(4), "Commit"}));
  std::vector<Dml::ObjectPtr> left = store_.Objects();
  ASSERT_EQ(left.size(), 3u);
  for (const Dml::ObjectPtr& object : left) {
    EXPECT_TRUE(Por::Util::UnitsEqual(*Por::Util::FindUnitByPath(u".kind", *object), *Str(u"c")));
  }
}

TEST_P(BatchTest, PatternOperationStopsAtTheFirstFailure) {
  Seed({1, 2, 3});
  store_.FailNext("Delete", Injected(0xFC0045));
  Dml::StoreOperationBatch batch;
  batch.Append(Dml::StoreOperations::MakeDeleteByPattern(DmlTest::Request(Comp({})), F()));
  EXPECT_EQ(Run(batch).GetCode(), 0xFC0045u);
  EXPECT_EQ(store_.Calls(), (std::vector<std::string>{"Begin", "ReadObjects", "Delete " + Id(1), "Rollback"}));
  EXPECT_EQ(store_.Objects().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Store, BatchTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "OnWorkers" : "Inline"; });

// An operation that completes inside its call.
class InlineOperation : public Dml::ObjectStoreOperation {
 public:
  std::shared_ptr<Async::Job> Execute(Dml::ObjectStoreTransaction&, Async::ActionHandler& handler) override {
    ++count;
    return Async::CompleteWithSuccess(handler);
  }
  size_t count = 0;
};

// Operations completing inside their calls are looped over: a long batch keeps one stack frame.
TEST(BatchStress, ManyInlineOperations) {
  TestObjectStore store(F());
  auto operation = std::make_shared<InlineOperation>();
  Dml::StoreOperationBatch batch;
  for (int i = 0; i < 300000; ++i) batch.Append(operation);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return batch.Run(store, h); }));
  EXPECT_EQ(operation->count, 300000u);
}

// A batch cancelled at once, while its calls run on workers: it either commits all of its objects
// or rolls back and reports the cancellation; never half, and its handler is called once.
TEST(BatchStress, CancelWhileRunning) {
  TestObjectStore store(F(), MakeOptions(true));
  int committed = 0;
  for (uint32_t round = 0; round < 100; ++round) {
    std::vector<UnitPtr> objects;
    Dml::StoreOperationBatch batch;
    for (uint32_t n = round * 3; n < round * 3 + 3; ++n) {
      objects.push_back(KeyedObject(n));
      batch.Append(Dml::StoreOperations::MakeCreate(*objects.back()));
    }
    struct Waiter : Async::ActionHandler {
      void OnCompletion(Common::Error result) override {
        calls.fetch_add(1);
        error = result;
        done.Set();
      }
      std::atomic<int> calls{0};
      Common::Error error;
      Common::Event done{true, false};
    } waiter;
    std::shared_ptr<Async::Job> job = batch.Run(store, waiter);
    if (job) job->Cancel();
    waiter.done.Wait();
    job.reset();
    EXPECT_EQ(waiter.calls.load(), 1);
    size_t found = 0;
    for (const UnitPtr& object : objects) found += store.Find(Dml::GetObjectId(*object)) != nullptr ? 1 : 0;
    if (waiter.error) {
      EXPECT_TRUE(Async::IsCancelled(waiter.error)) << round;
      EXPECT_EQ(found, 0u) << round;
    } else {
      EXPECT_EQ(found, 3u) << round;
      ++committed;
    }
  }
  EXPECT_LT(committed, 100);  // the cancel took effect in some rounds
}

// Batches of creates and pattern updates from several threads at once, on a store that completes
// on worker threads (run under ThreadSanitizer).
TEST(BatchStress, ConcurrentBatchesOnWorkers) {
  TestObjectStore store(F(), MakeOptions(true));
  constexpr uint32_t kThreads = 6;
  constexpr uint32_t kBatches = 20;
  UnitPtr patch = Por::Util::CreatePackedDiff(*Comp({{"kind", Str(u"a")}}), *Comp({{"kind", Str(u"b")}}), F());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < kBatches; ++i) {
        const uint32_t first = (t * kBatches + i) * 4;
        std::vector<UnitPtr> objects;
        Dml::StoreOperationBatch batch;
        for (uint32_t n = first; n < first + 4; ++n) {
          objects.push_back(KeyedObject(n, {{"kind", Str(u"a")}, {"group", DW(first)}}));
          batch.Append(Dml::StoreOperations::MakeCreate(*objects.back()));
        }
        batch.Append(Dml::StoreOperations::MakeUpdateByPattern(
            DmlTest::Request(Comp({{"group", DW(first)}})), *patch, F()));
        if (Common::Error error = RunSync([&](Async::ActionHandler& h) { return batch.Run(store, h); })) {
          failures.fetch_add(1);
          ADD_FAILURE() << Common::ToUtf8(Common::Error::ToText(error));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<Dml::ObjectPtr> objects = store.Objects();
  EXPECT_EQ(objects.size(), kThreads * kBatches * 4);
  for (const Dml::ObjectPtr& object : objects) {
    EXPECT_TRUE(Por::Util::UnitsEqual(*Por::Util::FindUnitByPath(u".kind", *object), *Str(u"b")));
  }
}

}  // namespace

// Operations that complete in the ways a store may: inside the call, later on another thread,
// inside the call but on another thread, only when cancelled, or by throwing. Each records its
// turn and checks that no two overlap.
namespace mixed {

enum Mode { kInline, kLater, kInsideOnOtherThread, kUntilCancelled, kFailLater, kThrow };

// Completes handlers on a thread of its own, in the order they were posted.
class Completer {
 public:
  Completer() : thread_([this] { Run(); }) {}
  ~Completer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void Post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work_.push_back(std::move(work));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !work_.empty(); });
      if (work_.empty()) return;
      std::function<void()> work = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool stop_ = false;
  std::thread thread_;
};

// Counts the reports and keeps the last.
class Reported final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = std::move(result);
      ++count_;
    }
    done_.Set();
  }
  bool Wait() { return done_.TimedWait(60000); }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  Common::Error Result() {
    std::lock_guard<std::mutex> lock(mutex_);
    return result_;
  }

 private:
  std::mutex mutex_;
  Common::Error result_;
  int count_ = 0;
  Common::Event done_{true, false};
};

struct Log {
  std::atomic<int> started{0};
  std::atomic<bool> active{false};
  std::atomic<bool> overlapped{false};
};

// A job that completes its handler once: by Complete, or with the cancellation by Cancel. Marks
// its operation finished first (the batch may start the next one inside the handler).
class OnceJob final : public Async::BaseJob {
 public:
  OnceJob(Async::ActionHandler& handler, Log& log) : handler_(&handler), log_(log) {}
  void Complete(Common::Error result) {
    if (Async::ActionHandler* handler = handler_.exchange(nullptr)) {
      log_.active.store(false);
      handler->OnCompletion(std::move(result));
    }
  }
  void Cancel() override { Complete(Async::GetCancelledError()); }

 private:
  std::atomic<Async::ActionHandler*> handler_;
  Log& log_;
};

class Operation final : public Dml::ObjectStoreOperation {
 public:
  Operation(Mode mode, Log& log, Completer& completer) : mode_(mode), log_(log), completer_(completer) {}

  std::shared_ptr<Async::Job> Execute(Dml::ObjectStoreTransaction&, Async::ActionHandler& handler) override {
    if (log_.active.exchange(true)) log_.overlapped.store(true);
    log_.started.fetch_add(1);
    auto job = std::make_shared<OnceJob>(handler, log_);
    switch (mode_) {
      case kInline:
        job->Complete(Common::Error());
        return nullptr;
      case kLater:
        completer_.Post([job] { job->Complete(Common::Error()); });
        return job;
      case kInsideOnOtherThread:
        std::thread([job] { job->Complete(Common::Error()); }).join();
        return nullptr;
      case kUntilCancelled:
        return job;
      case kFailLater:
        completer_.Post([job] { job->Complete(Injected(0xFC0051)); });
        return job;
      case kThrow:
        log_.active.store(false);
        throw Injected(0xFC0052);
    }
    return nullptr;
  }

 private:
  const Mode mode_;
  Log& log_;
  Completer& completer_;
};

}  // namespace mixed

// Every way of completing, interleaved: the operations run in turn, never overlapping, and the
// batch ends once, with the first failure as the operation reported it.
TEST(BatchCompletions, MixedOperationsRunInTurn) {
  using namespace mixed;
  struct Case {
    const char* name;
    std::vector<Mode> modes;
    uint32_t error;  // 0: success
    int started;
  };
  const std::vector<Case> cases = {
      {"inline, later, other thread", {kInline, kLater, kInsideOnOtherThread, kLater, kLater, kInline}, 0, 6},
      {"later first", {kLater, kInline, kInline, kInsideOnOtherThread}, 0, 4},
      {"failing later", {kInline, kLater, kFailLater, kInline}, 0xFC0051, 3},
      {"throwing", {kLater, kInline, kThrow, kInline}, 0xFC0052, 3},
  };
  Completer completer;
  for (const Case& c : cases) {
    TestObjectStore store(F());
    Log log;
    Dml::StoreOperationBatch batch;
    std::vector<std::shared_ptr<Operation>> operations;
    for (int round = 0; round < 50; ++round) {
      for (Mode mode : c.modes) batch.Append(std::make_shared<Operation>(mode, log, completer));
      if (c.error != 0) break;
    }
    Common::Error error = RunSync([&](Async::ActionHandler& h) { return batch.Run(store, h); });
    const int rounds = c.error != 0 ? 1 : 50;
    EXPECT_EQ(error.GetCode(), c.error) << c.name;
    EXPECT_EQ(log.started.load(), c.started * rounds) << c.name;
    EXPECT_FALSE(log.overlapped.load()) << c.name;
    EXPECT_EQ(store.Calls().back(), c.error != 0 ? "Rollback" : "Commit") << c.name;
  }
}

// A million operations completing inside their calls run in one frame: the stack does not grow.
TEST(BatchCompletions, MillionInlineOperationsKeepTheStack) {
  struct DepthProbe final : Dml::ObjectStoreOperation {
    std::shared_ptr<Async::Job> Execute(Dml::ObjectStoreTransaction&, Async::ActionHandler& handler) override {
      char here = 0;
      const auto address = reinterpret_cast<uintptr_t>(&here);
      lowest = std::min(lowest, address);
      highest = std::max(highest, address);
      ++count;
      return Async::CompleteWithSuccess(handler);
    }
    uintptr_t lowest = UINTPTR_MAX, highest = 0;
    size_t count = 0;
  };
  TestObjectStore store(F());
  auto probe = std::make_shared<DepthProbe>();
  Dml::StoreOperationBatch batch;
  for (int i = 0; i < 1000000; ++i) batch.Append(probe);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return batch.Run(store, h); }));
  EXPECT_EQ(probe->count, 1000000u);
  EXPECT_LT(probe->highest - probe->lowest, 1024u);
}

// Cancel reaches the operation in flight, and no later operation starts; the transaction is rolled
// back. Also when the cancel comes while a long run of inline operations goes on on another thread.
TEST(BatchCompletions, CancelReachesTheOperationInFlightAndStopsTheRest) {
  using namespace mixed;
  Completer completer;
  {
    TestObjectStore store(F());
    Log log;
    Dml::StoreOperationBatch batch;
    for (Mode mode : {kInline, kUntilCancelled, kInline}) batch.Append(std::make_shared<Operation>(mode, log, completer));
    mixed::Reported handler;
    std::shared_ptr<Async::Job> job = batch.Run(store, handler);
    ASSERT_TRUE(job);
    EXPECT_EQ(log.started.load(), 2);
    job->Cancel();
    ASSERT_TRUE(handler.Wait());
    EXPECT_TRUE(Async::IsCancelled(handler.Result()));
    EXPECT_EQ(log.started.load(), 2);
    EXPECT_EQ(store.Calls().back(), "Rollback");
  }
  {
    // The cancel comes while another thread loops over inline operations: the one in its call
    // finishes, no later one starts. The first operation completes from that thread once the
    // batch has returned its job.
    struct Held final : Dml::ObjectStoreOperation {
      explicit Held(Log& log) : log(log) {}
      std::shared_ptr<Async::Job> Execute(Dml::ObjectStoreTransaction&, Async::ActionHandler& handler) override {
        log.started.fetch_add(1);
        job = std::make_shared<OnceJob>(handler, log);
        return job;
      }
      Log& log;
      std::shared_ptr<OnceJob> job;
    };
    struct Gate final : Dml::ObjectStoreOperation {
      explicit Gate(Log& log) : log(log) {}
      std::shared_ptr<Async::Job> Execute(Dml::ObjectStoreTransaction&, Async::ActionHandler& handler) override {
        log.started.fetch_add(1);
        reached.Set();
        open.Wait();
        return Async::CompleteWithSuccess(handler);
      }
      Log& log;
      Common::Event reached{true, false};
      Common::Event open{true, false};
    };
    TestObjectStore store(F());
    Log log;
    auto inline_operation = std::make_shared<Operation>(kInline, log, completer);
    auto gate = std::make_shared<Gate>(log);
    Dml::StoreOperationBatch batch;
    auto held = std::make_shared<Held>(log);
    batch.Append(held);
    for (int i = 0; i < 50; ++i) batch.Append(inline_operation);
    batch.Append(gate);
    for (int i = 0; i < 50; ++i) batch.Append(inline_operation);
    mixed::Reported handler;
    std::shared_ptr<Async::Job> job = batch.Run(store, handler);
    ASSERT_TRUE(job);
    ASSERT_TRUE(held->job);
    std::thread looper([held] { held->job->Complete(Common::Error()); });
    const bool reached = gate->reached.TimedWait(60000);
    job->Cancel();
    job.reset();
    gate->open.Set();
    looper.join();
    ASSERT_TRUE(reached);
    ASSERT_TRUE(handler.Wait());
    EXPECT_TRUE(Async::IsCancelled(handler.Result()));
    EXPECT_EQ(log.started.load(), 52);
    EXPECT_EQ(store.Calls().back(), "Rollback");
  }
}

// Batches cancelled at random moments while their operations complete on other threads, their
// handles dropped at once: each reports once, and either committed after every operation ran or
// ended with the cancellation, rolled back (or cancelled in its begin, before any operation) (run
// under ThreadSanitizer).
TEST(BatchCompletions, CancelAndTeardownWhileInFlight) {
  using namespace mixed;
  Completer completer;
  const Mode modes[] = {kInline, kLater, kInsideOnOtherThread, kLater};
  int cancelled = 0;
  for (uint32_t round = 0; round < 200; ++round) {
    TestObjectStore store(F(), MakeOptions(round % 2 == 1));
    Log log;
    Dml::StoreOperationBatch batch;
    const int size = 1 + static_cast<int>(round % 7);
    for (int i = 0; i < size; ++i) batch.Append(std::make_shared<Operation>(modes[(round + i) % 4], log, completer));
    mixed::Reported handler;
    std::shared_ptr<Async::Job> job = batch.Run(store, handler);
    std::thread canceller([job, round] {
      velrun_test::BusyPause(round % 50);
      if (job) job->Cancel();
    });
    job.reset();
    canceller.join();
    ASSERT_TRUE(handler.Wait());
    EXPECT_EQ(handler.Count(), 1) << round;
    EXPECT_FALSE(log.overlapped.load()) << round;
    if (handler.Result()) {
      EXPECT_TRUE(Async::IsCancelled(handler.Result())) << round;
      const std::string last = store.Calls().back();
      EXPECT_TRUE(last == "Rollback" || (last == "Begin" && log.started.load() == 0)) << round << " " << last;
      ++cancelled;
    } else {
      EXPECT_EQ(log.started.load(), size) << round;
      EXPECT_EQ(store.Calls().back(), "Commit") << round;
    }
  }
  EXPECT_GT(cancelled, 0);
}
