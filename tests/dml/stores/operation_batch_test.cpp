#include "dml/stores/operation_batch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "async/errors.h"
#include "common/sync.h"
#include "common/trace.h"
#include "dml/client/options/errors.h"
#include "dml/object_key.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/util/unit_compare.h"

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
        if (RunSync([&](Async::ActionHandler& h) { return batch.Run(store, h); })) failures.fetch_add(1);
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
