// Trigger waves over the in-memory store: what each wave offers, the wave limit, failing triggers.
#include "dml/server/trigger_waves.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/job_harness.h"
#include "common/value_text.h"
#include "dml/db/memory_object_store.h"
#include "dml/dml_error.h"
#include "dml/server/central_trigger_registry.h"
#include "dml/server/server_fixtures.h"

namespace {

using Por::Testing::F;
using ServerTest::Obj;

class Changes : public Async::SyncObjectReader<Dml::Message> {
 public:
  explicit Changes(std::vector<Dml::Message> messages) : messages_(std::move(messages)) {}
  void Read(Async::ObjectConsumer<Dml::Message>& consumer) override {
    for (const Dml::Message& m : messages_)
      if (consumer.Consume(m)) return;
  }

 private:
  std::vector<Dml::Message> messages_;
};

// Creates object n + 1 for each created object n below `last`; logs what it is offered. A trigger
// with a failure fails every notification with it (thrown, when `throws`).
class ChainingTrigger : public Dml::Trigger {
 public:
  ChainingTrigger(uint32_t last, Common::Error failure = Common::Error(), bool throws = false)
      : last(last), failure(std::move(failure)), throws(throws) {}
  std::shared_ptr<Async::Job> OnCreated(const Por::View::Unit& after, Dml::TriggerContext& context,
                                        Async::ActionHandler& h) override {
    int64_t n = ServerTest::NumberOf(&after);
    Add("C" + std::to_string(n));
    if (failure && throws) throw failure;
    if (failure) return Async::CompleteWithResult(failure, h);
    if (n >= last) return Async::CompleteWithSuccess(h);
    return context.GetObjectRegistry().Register(Obj(static_cast<uint32_t>(n + 1)), h);
  }
  std::shared_ptr<Async::Job> OnUpdated(const Por::View::Unit&, const Por::View::Unit&, Dml::TriggerContext&,
                                        Async::ActionHandler& h) override {
    Add("U");
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> OnDeleted(const Por::View::Unit&, Dml::TriggerContext&, Async::ActionHandler& h) override {
    Add("D");
    return Async::CompleteWithSuccess(h);
  }
  Async::EntityDescription Describe() override { return Async::EntityDescription(0x77, u"chaining trigger"); }

  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }
  const uint32_t last;
  const Common::Error failure;
  const bool throws;

 private:
  void Add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(std::move(entry));
  }
  std::mutex mutex;
  std::vector<std::string> log;
};

struct Waves {
  std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  Dml::MemoryObjectStore store{F(), *patterns};
  Dml::CentralTriggerRegistry registry{F(), *patterns, nullptr};

  void Add(std::shared_ptr<Dml::Trigger> trigger) {
    uint32_t id = 0;
    ASSERT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) {
                  return registry.Register(Dml::ViewSpec(DmlTest::Share(Por::Testing::Comp({})), nullptr), trigger, id, h);
                }).IsEmpty());
  }
  // Runs the triggers for the creation of object 1; the objects in the transaction afterwards.
  Common::Error Run(size_t* objects = nullptr) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = DmlTest::BeginSync(store);
    EXPECT_TRUE(DmlTest::CreateSync(*transaction, *Obj(1)).IsEmpty());
    Changes changes({ServerTest::Created(Obj(1))});
    Common::Error result = DmlTest::RunSync(
        [&](Async::ActionHandler& h) { return registry.ProcessModifications(changes, *transaction, h); });
    if (objects) *objects = DmlTest::ReadSync(*transaction, DmlTest::Request(Por::Testing::Comp({}))).size();
    return result;
  }
};

TEST(TriggerWaves, NoTriggerOneWaveAndSuccess) {
  Waves w;
  size_t objects = 0;
  EXPECT_TRUE(w.Run(&objects).IsEmpty());
  EXPECT_EQ(objects, 1u);
}

TEST(TriggerWaves, WritesOfAWaveReachEveryTriggerInTheNextAndTheTenthWritingWaveFails) {
  struct Case {
    uint32_t last;  // the triggers write while the object they see is below it
    uint32_t code;
    size_t objects;
  };
  for (const Case& c : {Case{10, 0u, 10u}, Case{11, Dml::ErrorCode::kCyclicModification, 0u}}) {
    Waves w;
    auto first = std::make_shared<ChainingTrigger>(c.last);
    auto second = std::make_shared<ChainingTrigger>(0);  // reads only
    w.Add(first);
    w.Add(second);
    size_t objects = 0;
    Common::Error result = w.Run(&objects);
    EXPECT_EQ(result.GetCode(), c.code) << c.last;
    if (c.code == 0) {
      EXPECT_EQ(objects, c.objects);
      std::vector<std::string> expected;
      for (int n = 1; n <= 10; ++n) expected.push_back("C" + std::to_string(n));
      EXPECT_EQ(first->Log(), expected);
      EXPECT_EQ(second->Log(), expected);
    } else {
      EXPECT_EQ(result.GetText(), u"DML: Cyclic data modification has been prevented.");
      EXPECT_EQ(first->Log().size(), 10u);
    }
  }
}

TEST(TriggerWaves, AFailingTriggerIsNamedAndStopsTheTriggersAfterIt) {
  for (bool throws : {false, true}) {
    Waves w;
    auto failing = std::make_shared<ChainingTrigger>(5, Common::Error::Create(0x1234, 0xAB0001), throws);
    auto after = std::make_shared<ChainingTrigger>(5);
    w.Add(failing);
    w.Add(after);
    Common::Error result = w.Run();
    EXPECT_EQ(result.GetCode(), Async::kErrorJobFailed) << throws;
    EXPECT_EQ(result.GetText(), u"chaining trigger");
    EXPECT_EQ(result.GetCause().GetCode(), 0xAB0001u);
    EXPECT_TRUE(after->Log().empty());
  }
}

// A few threads running queued work in turn.
class Workers {
 public:
  explicit Workers(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void Post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_one();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Completes each notification on a worker thread, after writing (for a created object n below
// 1000: object n + 1000) or reading the whole transaction through the desk.
class ThreadedTrigger : public Dml::Trigger {
 public:
  ThreadedTrigger(Workers& workers, bool writes) : workers_(workers), writes_(writes) {}

  std::shared_ptr<Async::Job> OnCreated(const Por::View::Unit& after, Dml::TriggerContext& context,
                                        Async::ActionHandler& h) override {
    int64_t n = ServerTest::NumberOf(&after);
    workers_.Post([this, n, &context, &h] {
      if (!writes_) return Report(context, h);
      if (n >= 1000) return h.OnCompletion(Common::Error());
      Common::Error result = DmlTest::RunSync([&](Async::ActionHandler& w) {
        return context.GetObjectRegistry().Register(Obj(static_cast<uint32_t>(n + 1000)), w);
      });
      h.OnCompletion(result);
    });
    return std::make_shared<AsyncTest::ScriptedJob>();  // a worker may have completed it already
  }
  std::shared_ptr<Async::Job> OnUpdated(const Por::View::Unit&, const Por::View::Unit&, Dml::TriggerContext&,
                                        Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> OnDeleted(const Por::View::Unit&, Dml::TriggerContext&, Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  Async::EntityDescription Describe() override { return Async::EntityDescription(0x78, u"threaded trigger"); }

  std::vector<size_t> Counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }

 private:
  struct Counter : Dml::ReportReader {
    void OnReport(const Por::View::Unit&) override { ++count; }
    size_t count = 0;
  };
  void Report(Dml::TriggerContext& context, Async::ActionHandler& h) {
    Counter counter;
    Common::Error result = DmlTest::RunSync([&](Async::ActionHandler& r) {
      return context.GetInformationDesk().Report(Dml::ViewSpec(DmlTest::Share(Por::Testing::Comp({})), nullptr),
                                                 counter, r);
    });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      counts_.push_back(counter.count);
    }
    h.OnCompletion(result);
  }

  Workers& workers_;
  const bool writes_;
  std::mutex mutex_;
  std::vector<size_t> counts_;
};

TEST(TriggerWaves, ManyMessagesWithTriggersCompletingOnOtherThreadsReachTheTransactionOneAtATime) {
  constexpr uint32_t kObjects = 200;
  Workers workers(4);
  Waves w;
  auto writer = std::make_shared<ThreadedTrigger>(workers, true);
  auto reader = std::make_shared<ThreadedTrigger>(workers, false);
  w.Add(writer);
  w.Add(reader);
  std::unique_ptr<Dml::ObjectStoreTransaction> transaction = DmlTest::BeginSync(w.store);
  std::vector<Dml::Message> created;
  for (uint32_t n = 0; n < kObjects; ++n) {
    ASSERT_TRUE(DmlTest::CreateSync(*transaction, *Obj(n)).IsEmpty());
    created.push_back(ServerTest::Created(Obj(n)));
  }
  Changes changes(std::move(created));
  Common::Error result = DmlTest::RunSync(
      [&](Async::ActionHandler& h) { return w.registry.ProcessModifications(changes, *transaction, h); });
  ASSERT_TRUE(result.IsEmpty()) << Common::WStringToNarrow(result.GetText());
  EXPECT_EQ(DmlTest::ReadSync(*transaction, DmlTest::Request(Por::Testing::Comp({}))).size(), 2 * kObjects);
  // First wave: the reader runs after the writer for each message; second wave: the writes.
  std::vector<size_t> expected;
  for (uint32_t n = 1; n <= kObjects; ++n) expected.push_back(kObjects + n);
  expected.insert(expected.end(), kObjects, 2 * kObjects);
  EXPECT_EQ(reader->Counts(), expected);
}

}  // namespace
