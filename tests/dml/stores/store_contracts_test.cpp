#include <gtest/gtest.h>

#include <thread>

#include "async/job_harness.h"
#include "dml/client/options/errors.h"
#include "dml/object_key.h"
#include "dml/stores/decorating_store.h"
#include "dml/stores/modification_results.h"
#include "dml/stores/store_reads.h"
#include "por/util/unit_compare.h"
#include "dml/support/dml_fixtures.h"

namespace {

using namespace Por::Testing;
using DmlTest::RunSync;

// Records the calls it receives; reads hand `objects` to the consumer.
class RecordingTransaction : public Dml::ObjectStoreTransaction {
 public:
  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit&, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& h) override {
    return Record("Create", h);
  }
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit&, const Por::View::Unit&,
                                           const Dml::ModificationResultPtr&, Async::ActionHandler& h) override {
    return Record("Update", h);
  }
  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit&, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& h) override {
    return Record("Delete", h);
  }
  std::shared_ptr<Async::Job> ReadCount(const Dml::ReportSpecification&, Dml::ObjectConsumer& c,
                                        Async::ActionHandler& h) const override {
    return Deliver("ReadCount", c, h);
  }
  std::shared_ptr<Async::Job> ReadObjects(const Dml::ReportSpecification&, Dml::ObjectConsumer& c,
                                          Async::ActionHandler& h) const override {
    return Deliver("ReadObjects", c, h);
  }
  std::shared_ptr<Async::Job> BeginIteration(const Dml::ReportSpecification&, std::unique_ptr<Dml::ObjectIterator>&,
                                             Async::ActionHandler& h) const override {
    return Record("BeginIteration", h);
  }
  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, Dml::ObjectConsumer& c,
                                                Async::ActionHandler& h) const override {
    selected_key = &key;
    return Deliver("SelectObjectByKey", c, h);
  }
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& h) override { return Record("Commit", h); }
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& h) override { return Record("Rollback", h); }

  std::vector<Dml::ObjectPtr> objects;
  mutable std::vector<std::string> calls;
  mutable const Por::View::Unit* selected_key = nullptr;

 private:
  std::shared_ptr<Async::Job> Record(const char* name, Async::ActionHandler& h) const {
    calls.push_back(name);
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> Deliver(const char* name, Dml::ObjectConsumer& c, Async::ActionHandler& h) const {
    calls.push_back(name);
    for (const Dml::ObjectPtr& object : objects) c.Consume(object);
    return Async::CompleteWithSuccess(h);
  }
};

class RecordingResult : public Dml::StoreModificationResult {
 public:
  RecordingResult(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  void SetBefore(const Dml::ObjectPtr& before) override { log_.push_back(name_ + (before ? " before" : " before-")); }
  void SetAfter(const Dml::ObjectPtr& after) override { log_.push_back(name_ + (after ? " after" : " after-")); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(ModificationResults, CombineAndNotify) {
  std::vector<std::string> log;
  auto first = std::make_shared<RecordingResult>(log, "1");
  auto second = std::make_shared<RecordingResult>(log, "2");
  EXPECT_EQ(Dml::CombineModificationResults(nullptr, nullptr), nullptr);
  EXPECT_EQ(Dml::CombineModificationResults(first, nullptr), first);
  EXPECT_EQ(Dml::CombineModificationResults(nullptr, second), second);
  Dml::ModificationResultPtr dual = Dml::CombineModificationResults(first, second);
  Dml::NotifyModification(dual, nullptr, DmlTest::Share(DW(1)));
  Dml::NotifyModification(nullptr, nullptr, DmlTest::Share(DW(1)));
  EXPECT_EQ(log, (std::vector<std::string>{"1 before-", "2 before-", "1 after", "2 after"}));
}

TEST(StoreReads, ReadBySpecificationDispatch) {
  struct Case {
    bool object_id;
    bool counter;
    const char* expected;
  };
  for (const Case& c : {Case{true, true, "SelectObjectByKey"}, Case{true, false, "SelectObjectByKey"},
                        Case{false, true, "ReadCount"}, Case{false, false, "ReadObjects"}}) {
    RecordingTransaction transaction;
    UnitPtr pattern = DmlTest::KeyOf(1);
    if (c.object_id) Trait(*pattern, "ObjectID", Nil());
    Dml::ReportSpecification request =
        DmlTest::Request(std::move(pattern), c.counter ? DmlTest::CounterOptions() : nullptr);
    Dml::NullObjectConsumer consumer;
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::ReadBySpecification(transaction, request, consumer, h); }));
    EXPECT_EQ(transaction.calls, std::vector<std::string>{c.expected});
    if (c.object_id) {
      EXPECT_EQ(transaction.selected_key, &request.GetKeyView());
    }
  }
}

TEST(StoreReads, SelectObjectByKeyInto) {
  RecordingTransaction transaction;
  Dml::ObjectPtr holder = DmlTest::Share(DW(0));
  Dml::ObjectPtr before = holder;
  UnitPtr key = DmlTest::KeyOf(1);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::SelectObjectByKeyInto(transaction, *key, holder, h); }));
  EXPECT_EQ(holder, before);  // nothing found: unchanged
  transaction.objects = {DmlTest::Share(DW(1)), DmlTest::Share(DW(2))};
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::SelectObjectByKeyInto(transaction, *key, holder, h); }));
  EXPECT_EQ(holder, transaction.objects[1]);  // the last one delivered
}

TEST(StoreReads, ReadObjectKeys) {
  RecordingTransaction transaction;
  transaction.objects = {DmlTest::Share(DmlTest::KeyedObject(2)), DmlTest::Share(DmlTest::KeyedObject(1))};
  std::vector<Dml::ObjectPtr> keys;
  Dml::ReportSpecification request = DmlTest::Request(Comp({}));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::ReadObjectKeys(transaction, request, F(), keys, h); }));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(Por::Util::UnitsEqual(*keys[0], *DmlTest::KeyOf(2)));
  EXPECT_TRUE(Por::Util::UnitsEqual(*keys[1], *DmlTest::KeyOf(1)));
  EXPECT_NE(keys[0].get(), &Dml::GetObjectKey(*transaction.objects[0]));  // copies

  transaction.objects.push_back(DmlTest::Share(Comp({{"a", DW(1)}})));
  keys.clear();
  Common::Error error =
      RunSync([&](Async::ActionHandler& h) { return Dml::ReadObjectKeys(transaction, request, F(), keys, h); });
  EXPECT_TRUE(error.HasCode(0xFC000A));  // thrown out of this transaction's read
  EXPECT_EQ(keys.size(), 2u);
}

TEST(DelegatingTransaction, ForwardsAndOwns) {
  auto target = std::make_unique<RecordingTransaction>();
  RecordingTransaction* raw = target.get();
  {
    Dml::DelegatingObjectStoreTransaction borrowing(*raw);
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return borrowing.Commit(h); }));
  }
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return raw->Rollback(h); }));  // still usable
  Dml::DelegatingObjectStoreTransaction owning(std::move(target));
  UnitPtr object = DW(1);
  Dml::NullObjectConsumer consumer;
  Dml::ReportSpecification request = DmlTest::Request(Comp({}));
  std::unique_ptr<Dml::ObjectIterator> iterator;
  for (auto call : std::vector<std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>>{
           [&](Async::ActionHandler& h) { return owning.CreateObject(*object, nullptr, h); },
           [&](Async::ActionHandler& h) { return owning.UpdateObject(*object, *object, nullptr, h); },
           [&](Async::ActionHandler& h) { return owning.DeleteObject(*object, nullptr, h); },
           [&](Async::ActionHandler& h) { return owning.ReadCount(request, consumer, h); },
           [&](Async::ActionHandler& h) { return owning.ReadObjects(request, consumer, h); },
           [&](Async::ActionHandler& h) { return owning.BeginIteration(request, iterator, h); },
           [&](Async::ActionHandler& h) { return owning.SelectObjectByKey(*object, consumer, h); },
           [&](Async::ActionHandler& h) { return owning.Commit(h); }}) {
    EXPECT_FALSE(RunSync(call));
  }
  EXPECT_EQ(raw->calls, (std::vector<std::string>{"Commit", "Rollback", "Create", "Update", "Delete", "ReadCount",
                                                  "ReadObjects", "BeginIteration", "SelectObjectByKey", "Commit"}));
}

// Begins a RecordingTransaction, or fails with `failure`.
class RecordingStore : public Dml::ObjectStore {
 public:
  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<Dml::ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override {
    if (failure) return Async::CompleteWithResult(failure, handler);
    out = std::make_unique<RecordingTransaction>();
    return Async::CompleteWithSuccess(handler);
  }
  Common::Error failure;
};

class CountingDecorator : public Dml::BaseDecoratingObjectStore {
 public:
  using BaseDecoratingObjectStore::BaseDecoratingObjectStore;
  int decorated = 0;

 protected:
  std::unique_ptr<Dml::ObjectStoreTransaction> DecorateTransaction(
      std::unique_ptr<Dml::ObjectStoreTransaction> inner) override {
    ++decorated;
    return std::make_unique<Dml::DelegatingObjectStoreTransaction>(std::move(inner));
  }
};

TEST(DecoratingStore, BeginsAndDecorates) {
  auto inner = std::make_unique<RecordingStore>();
  RecordingStore* raw = inner.get();
  CountingDecorator store(std::move(inner));
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); }));
  ASSERT_NE(dynamic_cast<Dml::DelegatingObjectStoreTransaction*>(transaction.get()), nullptr);
  EXPECT_EQ(store.decorated, 1);

  raw->failure = Common::Error::Create(0x1, 0xFC0001);
  Dml::ObjectStoreTransaction* kept = transaction.get();
  Common::Error error = RunSync([&](Async::ActionHandler& h) { return store.BeginTransaction(transaction, h); });
  EXPECT_EQ(error.GetCode(), 0xFC0001u);  // as the inner store reported it
  EXPECT_EQ(transaction.get(), kept);
  EXPECT_EQ(store.decorated, 1);
}

// Yields `count` objects; Next completes inside the call, or on a thread of its own.
class CountingIterator : public Dml::ObjectIterator {
 public:
  CountingIterator(size_t count, bool threaded) : left_(count), threaded_(threaded), object_(DmlTest::Share(DW(1))) {}
  ~CountingIterator() override {
    for (std::thread& thread : threads_) thread.join();
  }
  bool IsValid() const override { return left_ > 0; }
  Dml::ObjectPtr Get() const override { return object_; }
  std::shared_ptr<Async::Job> Next(Async::ActionHandler& handler) override {
    --left_;
    if (fail_at_ != 0 && left_ == fail_at_) return Async::CompleteWithResult(Common::Error::Create(0x1, 0xFC0001), handler);
    if (!threaded_) return Async::CompleteWithSuccess(handler);
    auto job = std::make_shared<AsyncTest::ScriptedJob>();
    threads_.emplace_back([&handler] { handler.OnCompletion(Common::Error()); });
    return job;
  }
  size_t fail_at_ = 0;

 private:
  size_t left_;
  bool threaded_;
  Dml::ObjectPtr object_;
  std::vector<std::thread> threads_;
};

class CountingConsumer : public Dml::ObjectConsumer {
 public:
  void Consume(const Dml::ObjectPtr&) override {
    if (++count == throw_at) throw Dml::Errors::MakeObjectNotFound(0x1, *Nil());
  }
  size_t count = 0;
  size_t throw_at = 0;
};

TEST(ConsumeIterator, AMillionInlineObjectsInOneFrame) {
  CountingIterator iterator(1000000, false);
  CountingConsumer consumer;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::ConsumeIterator(iterator, consumer, h); }));
  EXPECT_EQ(consumer.count, 1000000u);
}

TEST(ConsumeIterator, NextOnAnotherThread) {
  CountingIterator iterator(200, true);
  CountingConsumer consumer;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return Dml::ConsumeIterator(iterator, consumer, h); }));
  EXPECT_EQ(consumer.count, 200u);
}

TEST(ConsumeIterator, FailuresEndTheRead) {
  CountingIterator failing_next(10, false);
  failing_next.fail_at_ = 6;
  CountingConsumer consumer;
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return Dml::ConsumeIterator(failing_next, consumer, h); }).GetCode(),
            0xFC0001u);
  EXPECT_EQ(consumer.count, 4u);

  CountingIterator iterator(10, false);
  CountingConsumer throwing;
  throwing.throw_at = 3;
  Common::Error error = RunSync([&](Async::ActionHandler& h) { return Dml::ConsumeIterator(iterator, throwing, h); });
  EXPECT_EQ(error.GetCode(), 0xFC001Bu);  // the consumer's own error, unchanged
  EXPECT_EQ(throwing.count, 3u);
}

}  // namespace
