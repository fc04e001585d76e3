// The one-transaction gate of the base stores: admission in call order, reopening on commit or
// destruction (not on rollback), cancelled waiters, failing transaction creation, and many threads.
#include "dml/db/one_transaction_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "async/errors.h"
#include "dml/db/memory_object_store.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "por/unit_value.h"
#include "por/util/paths.h"

namespace {

using namespace Por::Testing;
using namespace DmlTest;

// Hands out transactions of a test store, which can be made to fail its begin or commit.
class ScriptedStore final : public Dml::OneTransactionStore {
 public:
  explicit ScriptedStore(TestObjectStore& inner) : inner_(inner) {}

 protected:
  std::shared_ptr<Async::Job> CreateTransaction(std::unique_ptr<Dml::ObjectStoreTransaction>& out,
                                                Async::ActionHandler& handler) override {
    return inner_.BeginTransaction(out, handler);
  }

 private:
  TestObjectStore& inner_;
};

// One BeginTransaction or Commit whose completion is written to a shared log.
struct Call final : Async::ActionHandler {
  Call(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  void OnCompletion(Common::Error result) override {
    error = result;
    done = true;
    log.push_back(name);
  }
  std::shared_ptr<Async::Job> Begin(Dml::ObjectStore& store) { return job = store.BeginTransaction(transaction, *this); }

  std::vector<std::string>& log;
  std::string name;
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  std::shared_ptr<Async::Job> job;
  Common::Error error;
  bool done = false;
};

class GateTest : public testing::Test {
 protected:
  TestObjectStore inner_{F()};
  std::unique_ptr<ScriptedStore> store_ = std::make_unique<ScriptedStore>(inner_);
  std::vector<std::string> log_;
};

// A commit reopens the gate, failed or not, before its caller hears of it.
TEST_F(GateTest, CommitAdmitsTheNextWaiterBeforeItsHandlerRuns) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing commit" : "commit");
    log_.clear();
    Call first(log_, "begin 1");
    first.Begin(*store_);
    ASSERT_TRUE(first.done && !first.error);
    Call second(log_, "begin 2");
    second.Begin(*store_);
    EXPECT_FALSE(second.done);
    if (fail) inner_.FailNext("Commit", Common::Error::Create(1, 0x00AB0001));
    Call commit(log_, "commit 1");
    commit.job = first.transaction->Commit(commit);
    EXPECT_EQ(log_, (std::vector<std::string>{"begin 1", "begin 2", "commit 1"}));
    EXPECT_EQ(static_cast<bool>(commit.error), fail);
    EXPECT_TRUE(second.transaction != nullptr);
  }
}

TEST_F(GateTest, WaitersAreAdmittedInCallOrderAndRollbackKeepsTheGate) {
  std::vector<std::unique_ptr<Call>> calls;
  for (int i = 1; i <= 4; ++i) {
    calls.push_back(std::make_unique<Call>(log_, "begin " + std::to_string(i)));
    calls.back()->Begin(*store_);
  }
  EXPECT_EQ(log_, std::vector<std::string>{"begin 1"});
  EXPECT_FALSE(RollbackSync(*calls[0]->transaction));
  EXPECT_EQ(log_.size(), 1u);
  calls[0]->transaction.reset();
  EXPECT_EQ(log_, (std::vector<std::string>{"begin 1", "begin 2"}));
  EXPECT_FALSE(CommitSync(*calls[1]->transaction));
  EXPECT_EQ(log_, (std::vector<std::string>{"begin 1", "begin 2", "begin 3"}));
  calls[2]->transaction.reset();
  EXPECT_EQ(log_, (std::vector<std::string>{"begin 1", "begin 2", "begin 3", "begin 4"}));
}

TEST_F(GateTest, ACancelledWaiterGetsNoTransactionAndTheNextProceeds) {
  Call first(log_, "begin 1");
  Call second(log_, "begin 2");
  Call third(log_, "begin 3");
  first.Begin(*store_);
  second.Begin(*store_);
  third.Begin(*store_);
  second.job->Cancel();
  ASSERT_TRUE(second.done);
  EXPECT_EQ(second.error.GetCode(), Async::kErrorCancelled);
  first.transaction.reset();
  EXPECT_TRUE(third.done);
  EXPECT_FALSE(third.error);
  EXPECT_EQ(second.transaction, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"begin 1", "begin 2", "begin 3"}));
}

TEST_F(GateTest, AFailedCreationLeavesTheSlotAndHoldsTheGateUntilItsJobIsReleased) {
  Call failing(log_, "begin 1");
  std::unique_ptr<Dml::ObjectStoreTransaction> previous = BeginSync(inner_);
  Dml::ObjectStoreTransaction* kept = previous.get();
  failing.transaction = std::move(previous);
  const Common::Error refused = Common::Error::Create(1, 0x00AB0001);
  inner_.FailNext("Begin", refused);
  failing.Begin(*store_);
  ASSERT_TRUE(failing.done);
  EXPECT_EQ(failing.error.GetCode(), refused.GetCode());
  EXPECT_EQ(failing.transaction.get(), kept);
  Call next(log_, "begin 2");
  next.Begin(*store_);
  EXPECT_FALSE(next.done);
  failing.job.reset();
  EXPECT_TRUE(next.done);
  EXPECT_FALSE(next.error);
}

TEST_F(GateTest, TransactionsMayOutliveTheirStore) {
  Call first(log_, "begin 1");
  Call second(log_, "begin 2");
  first.Begin(*store_);
  {
    ScriptedStore other(inner_);
    second.Begin(other);
  }
  store_.reset();
  EXPECT_FALSE(CommitSync(*first.transaction));
  first.transaction.reset();
  second.transaction.reset();
}

uint32_t CounterValue(Dml::ObjectStoreTransaction& transaction) {
  CollectingConsumer found;
  UnitPtr key = KeyOf(1);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction.SelectObjectByKey(*key, found, h); }));
  if (found.objects.empty()) return 0;
  return Por::Util::GetUnitValue<uint32_t>(*Por::Util::FindUnitByPath(u".v", *found.objects[0]));
}

// Threads commit, roll back, abandon and cancel transactions of one in-memory store: no two
// transactions overlap, and the counter object counts exactly the commits.
TEST(GateStress, ThreadsNeverOverlapAndOnlyCommitsCount) {
  const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  Dml::MemoryObjectStore store(F(), *patterns);
  std::atomic<int> inside{0};
  std::atomic<uint32_t> commits{0};
  std::atomic<bool> overlapped{false};
  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int round = 0; round < 150; ++round) {
      const int kind = static_cast<int>(random() % 4);
      if (kind == 3) {
        struct Waiter final : Async::ActionHandler {
          void OnCompletion(Common::Error result) override {
            error = result;
            done.store(true);
          }
          std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
          Common::Error error;
          std::atomic<bool> done{false};
        } waiter;
        std::shared_ptr<Async::Job> job = store.BeginTransaction(waiter.transaction, waiter);
        job->Cancel();
        while (!waiter.done.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
        EXPECT_TRUE(!waiter.error || Async::IsCancelled(waiter.error));
        // Admitted before the cancel arrived: a transaction like any other, abandoned here.
        EXPECT_EQ(waiter.transaction == nullptr, static_cast<bool>(waiter.error));
        continue;
      }
      std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(store);
      ASSERT_NE(transaction, nullptr);
      if (inside.fetch_add(1) != 0) overlapped = true;
      const uint32_t value = CounterValue(*transaction);
      UnitPtr key = KeyOf(1);
      if (value != 0) {
        ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->DeleteObject(*key, nullptr, h); }));
      }
      ASSERT_FALSE(CreateSync(*transaction, *KeyedObject(1, {{"v", DW(value + 1)}})));
      inside.fetch_sub(1);
      if (kind == 0) {
        ASSERT_FALSE(CommitSync(*transaction));
        commits.fetch_add(1);
      } else if (kind == 1) {
        ASSERT_FALSE(RollbackSync(*transaction));
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 6; ++i) threads.emplace_back(worker, i + 1);
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(CounterValue(*BeginSync(store)), commits.load());
}

}  // namespace
