// The jobs of a trigger activation while they wait: a message's visit of the triggers, one
// trigger's filtered notification and an information desk report each describe themselves, and
// each passes its result on when the work it waits for completes.
#include "dml/server/trigger_activation.h"

#include <gtest/gtest.h>

#include "async/errors.h"
#include "async/job_harness.h"
#include "dml/db/memory_object_store.h"
#include "dml/server/server_fixtures.h"
#include "dml/stores/decorating_store.h"

namespace {

using Por::Testing::F;

// Reads of objects wait until the test completes them.
class WaitingReads final : public Dml::DelegatingObjectStoreTransaction {
 public:
  using DelegatingObjectStoreTransaction::DelegatingObjectStoreTransaction;
  std::shared_ptr<Async::Job> ReadObjects(const Dml::ReportSpecification&, Dml::ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override {
    pending_consumer = &consumer;
    pending = &handler;
    return std::make_shared<AsyncTest::ScriptedJob>();
  }
  mutable Dml::ObjectConsumer* pending_consumer = nullptr;
  mutable Async::ActionHandler* pending = nullptr;
};

// A notification that waits until the test completes it.
class WaitingTrigger final : public Dml::Trigger {
 public:
  std::shared_ptr<Async::Job> OnCreated(const Por::View::Unit&, Dml::TriggerContext&, Async::ActionHandler& h) override {
    pending = &h;
    return std::make_shared<AsyncTest::ScriptedJob>();
  }
  std::shared_ptr<Async::Job> OnUpdated(const Por::View::Unit&, const Por::View::Unit&, Dml::TriggerContext&,
                                        Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> OnDeleted(const Por::View::Unit&, Dml::TriggerContext&, Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  Async::EntityDescription Describe() override { return Async::EntityDescription(0x79, u"waiting trigger"); }
  Async::ActionHandler* pending = nullptr;
};

// Offers its one trigger, with a pattern that selects everything, and keeps the visit's job.
class OneTrigger final : public Dml::TriggerCollection {
 public:
  explicit OneTrigger(Dml::Trigger& trigger) : trigger_(trigger) {}
  std::shared_ptr<Async::Job> Visit(Dml::TriggerVisitor& visitor, Async::ActionHandler& handler) override {
    visit = visitor.Visit(*pattern_, trigger_, handler);
    return visit;
  }
  std::shared_ptr<Async::Job> visit;

 private:
  std::unique_ptr<Dml::PatternFactory> patterns_ = Dml::NewPatternFactory();
  std::unique_ptr<Dml::ObjectPattern> pattern_ = patterns_->Create(DmlTest::Share(Por::Testing::Comp({})));
  Dml::Trigger& trigger_;
};

struct Context final : public Dml::TriggerContext {
  explicit Context(Dml::ObjectStoreTransaction& transaction) : bridge(transaction), desk(transaction, F()) {}
  Dml::ObjectRegistry& GetObjectRegistry() override { return bridge; }
  Dml::InformationDesk& GetInformationDesk() override { return desk; }
  Dml::TransactionBridge bridge;
  Dml::TransactionInformationDesk desk;
};

// Everything here completes on the test's thread.
class Outcome final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    ++calls;
    error = std::move(result);
  }
  int calls = 0;
  Common::Error error;
};

class Reports final : public Dml::ReportReader {
 public:
  void OnReport(const Por::View::Unit&) override { ++count; }
  int count = 0;
};

class Activation : public ::testing::Test {
 protected:
  std::unique_ptr<Dml::PatternFactory> patterns_ = Dml::NewPatternFactory();
  Dml::MemoryObjectStore store_{F(), *patterns_};
  std::unique_ptr<Dml::ObjectStoreTransaction> inner_ = DmlTest::BeginSync(store_);
  WaitingReads transaction_{*inner_};
  Context context_{transaction_};
};

TEST_F(Activation, AWaitingNotificationShowsTheVisitAndTheFilteringJobs) {
  WaitingTrigger trigger;
  OneTrigger collection(trigger);
  Dml::TriggerActivatingConsumer consumer(collection, context_);
  Outcome result;
  std::shared_ptr<Async::Job> job = consumer.Consume(ServerTest::Created(ServerTest::Obj(1)), result);
  ASSERT_NE(job, nullptr);
  ASSERT_NE(collection.visit, nullptr);
  ASSERT_NE(trigger.pending, nullptr);
  EXPECT_EQ(job->Describe().text, u"DML trigger activator triggers enumerating job.");
  EXPECT_EQ(collection.visit->Describe().text, u"DML trigger activator filtering job.");
  EXPECT_NE(collection.visit->Describe().message_id, job->Describe().message_id);
  EXPECT_EQ(result.calls, 0);
  // The trigger's failure comes out named after it.
  trigger.pending->OnCompletion(Common::Error::Create(0x1, 0xAB0001));
  ASSERT_EQ(result.calls, 1);
  EXPECT_EQ(result.error.GetCode(), Async::kErrorJobFailed);
  EXPECT_EQ(result.error.GetText(), u"waiting trigger");
  EXPECT_EQ(result.error.GetCause().GetCode(), 0xAB0001u);
}

TEST_F(Activation, AWaitingDeskReportShowsItsJobAndHandsOverWhatIsRead) {
  Reports reader;
  Outcome result;
  std::shared_ptr<Async::Job> job = context_.desk.Report(
      Dml::ViewSpec(DmlTest::Share(Por::Testing::Comp({})), nullptr), reader, result);
  ASSERT_NE(job, nullptr);
  ASSERT_NE(transaction_.pending, nullptr);
  EXPECT_EQ(job->Describe().text, u"DML trigger information desk report to object store transaction adaptor job.");
  transaction_.pending_consumer->Consume(ServerTest::Obj(1));
  transaction_.pending_consumer->Consume(nullptr);
  EXPECT_EQ(result.calls, 0);
  transaction_.pending->OnCompletion(Common::Error());
  ASSERT_EQ(result.calls, 1);
  EXPECT_TRUE(result.error.IsEmpty());
  EXPECT_EQ(reader.count, 1);
}

}  // namespace
