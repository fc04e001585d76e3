#include "dml/server/trigger_activation.h"

#include "async/errors.h"
#include "async/job_blocks.h"
#include "async/job_control.h"
#include "async/life_cycle.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/trace.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/stores/store_reads.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/trigger_activation.cpp");

// A job that runs one step and owns itself until its handler has been called; the step's result
// reaches the handler unchanged. Run returns no job when the step ended inside the call.
class SelfOwningJob : public Async::BaseJob,
                      public Async::ActionHandler,
                      public std::enable_shared_from_this<SelfOwningJob> {
 public:
  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
    done_.store(true, std::memory_order_release);
    std::shared_ptr<SelfOwningJob> last = std::move(self_);
    handler_->OnCompletion(std::move(result));
  }

 protected:
  std::shared_ptr<Async::Job> Run(Async::ActionHandler& handler) {
    handler_ = &handler;
    std::shared_ptr<SelfOwningJob> self = shared_from_this();
    self_ = self;
    control_.Start(step_, *this, nullptr);
    if (done_.load(std::memory_order_acquire)) return nullptr;
    return self;
  }

  virtual std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) = 0;

 private:
  class Step final : public Async::Action {
   public:
    explicit Step(SelfOwningJob& job) : job_(job) {}
    std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override { return job_.Perform(handler); }

   private:
    SelfOwningJob& job_;
  };

  Step step_{*this};
  Async::JobControl control_;  // without owner: results pass unchanged
  Async::ActionHandler* handler_ = nullptr;
  std::atomic<bool> done_{false};
  std::shared_ptr<SelfOwningJob> self_;
};

// One trigger's part of a message: the halves its pattern selects go to it; its failure is named
// after it.
class TriggerVisitingJob final : public SelfOwningJob {
 public:
  TriggerVisitingJob(const Message& message, const ObjectPattern& pattern, Trigger& trigger, TriggerContext& context,
                     Async::ActionHandler& handler)
      : message_(message),
        dispatcher_(trigger, context),
        filter_(pattern, dispatcher_),
        named_([&trigger](const Common::Error& result) { return result ? MakeTriggerFailure(trigger, result) : result; },
               &handler) {}

  std::shared_ptr<Async::Job> Start() { return Run(named_); }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(4), Common::MessageCatalogue::Wide(Common::Msg::DmlTriggerFilteringJob));
  }

 private:
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    return filter_.Consume(message_, handler);
  }

  const Message& message_;
  DispatchingConsumer dispatcher_;
  AsyncFilter filter_;
  Async::Detail::ResultProcessingHandler named_;
};

// One message's visit of the triggers.
class TriggerActivatingJob final : public SelfOwningJob, public TriggerVisitor {
 public:
  TriggerActivatingJob(const Message& message, TriggerCollection& collection, TriggerContext& context)
      : message_(message), collection_(collection), context_(context) {}

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) { return Run(handler); }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(2), Common::MessageCatalogue::Wide(Common::Msg::DmlTriggerEnumeratingJob));
  }

  std::shared_ptr<Async::Job> Visit(const ObjectPattern& pattern, Trigger& trigger,
                                    Async::ActionHandler& handler) override {
    return std::make_shared<TriggerVisitingJob>(message_, pattern, trigger, context_, handler)->Start();
  }

 private:
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    return collection_.Visit(*this, handler);
  }

  const Message message_;
  TriggerCollection& collection_;
  TriggerContext& context_;
};

// A report of the information desk: reads the transaction by the request and hands each object
// read to the trigger's report reader.
class TransactionInformationDeskJob final : public SelfOwningJob, public ObjectConsumer {
 public:
  TransactionInformationDeskJob(const ObjectStoreTransaction& transaction, const ViewSpec& view,
                                Por::Construction::UnitFactory& factory, ReportReader& reader)
      : transaction_(transaction), request_(view, factory), reader_(reader) {}

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) { return Run(handler); }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(5), Common::MessageCatalogue::Wide(Common::Msg::DmlTriggerDeskJob));
  }

  void Consume(const ObjectPtr& object) override {
    if (object) reader_.OnReport(*object);
  }

 private:
  std::shared_ptr<Async::Job> Perform(Async::ActionHandler& handler) override {
    return ReadBySpecification(transaction_, request_, *this, handler);
  }

  const ObjectStoreTransaction& transaction_;
  const ReportSpecification request_;
  ReportReader& reader_;
};

}  // namespace

Common::Error MakeTriggerFailure(Trigger& trigger, const Common::Error& error) {
  Common::Error failure;
  try {
    Async::EntityDescription description = trigger.Describe();
    failure = Common::Error::CreateWithText(description.message_id, Async::kErrorJobFailed, description.text);
  } catch (...) {
    failure = Common::Error::Create(VELRUN_TAG(3), Async::kErrorJobFailed);
  }
  failure.SetCause(error);
  Common::TraceError(4, failure);
  return failure;
}

std::shared_ptr<Async::Job> TriggerActivatingConsumer::Consume(const Message& message, Async::ActionHandler& handler) {
  return std::make_shared<TriggerActivatingJob>(message, collection_, context_)->Start(handler);
}

std::shared_ptr<Async::Job> DispatchingConsumer::Consume(const Message& message, Async::ActionHandler& handler) {
  if (!message.before && !message.after)
    return Async::CompleteWithResult(Common::Error::Create(VELRUN_TAG(1), ErrorCode::kGeneral), handler);
  std::shared_ptr<Async::Job> job;
  try {
    if (message.before && message.after) {
      job = trigger_.OnUpdated(*message.before, *message.after, context_, handler);
    } else if (message.before) {
      job = trigger_.OnDeleted(*message.before, context_, handler);
    } else {
      job = trigger_.OnCreated(*message.after, context_, handler);
    }
  } catch (...) {
    // A trigger that throws has not called its handler: its failure is its result.
    return Async::CompleteWithResult(CaughtError(), handler);
  }
  return Async::AttachLifeCycle(job, message.before, message.after);
}

std::shared_ptr<Async::Job> TransactionBridge::Register(const UnitPtr& object, Async::ActionHandler& handler) {
  return Async::AttachLifeCycle(transaction_.CreateObject(*object, nullptr, handler), object);
}

std::shared_ptr<Async::Job> TransactionBridge::Update(const UnitPtr& pattern, const UnitPtr& patch,
                                                      Async::ActionHandler& handler) {
  return Async::AttachLifeCycle(transaction_.UpdateObject(*pattern, *patch, nullptr, handler), pattern, patch);
}

std::shared_ptr<Async::Job> TransactionBridge::Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) {
  return Async::AttachLifeCycle(transaction_.DeleteObject(*pattern, nullptr, handler), pattern);
}

std::shared_ptr<Async::Job> TransactionInformationDesk::Report(const ViewSpec& view, ReportReader& reader,
                                                               Async::ActionHandler& handler) {
  std::shared_ptr<TransactionInformationDeskJob> job;
  try {
    job = std::make_shared<TransactionInformationDeskJob>(transaction_, view, factory_, reader);
  } catch (...) {
    return Async::CompleteWithResult(CaughtError(), handler);
  }
  return job->Start(handler);
}

}  // namespace Dml
