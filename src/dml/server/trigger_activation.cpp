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

// One message's visit of the triggers; keeps itself alive until its handler has been called.
class TriggerActivatingJob : public Async::BaseJob,
                             public Async::ActionHandler,
                             public TriggerVisitor,
                             public std::enable_shared_from_this<TriggerActivatingJob> {
 public:
  TriggerActivatingJob(const Message& message, TriggerContext& context) : message_(message), context_(context) {}

  std::shared_ptr<Async::Job> Start(TriggerCollection& collection, Async::ActionHandler& handler) {
    handler_ = &handler;
    std::shared_ptr<TriggerActivatingJob> self = shared_from_this();
    self_ = self;
    visit_ = std::make_unique<Async::ActionAdaptor>(
        [this, &collection](Async::ActionHandler& h) { return collection.Visit(*this, h); });
    control_.Start(*visit_, *this, nullptr);
    if (done_.load(std::memory_order_acquire)) return nullptr;
    return self;
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(2), Common::MessageCatalogue::Wide(Common::Msg::DmlTriggerEnumeratingJob));
  }
  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
    done_.store(true, std::memory_order_release);
    std::shared_ptr<TriggerActivatingJob> last = std::move(self_);
    handler_->OnCompletion(std::move(result));
  }

  // The halves that the pattern selects go to the trigger; its failure is named after it.
  std::shared_ptr<Async::Job> Visit(const ObjectPattern& pattern, Trigger& trigger,
                                    Async::ActionHandler& handler) override {
    struct Visiting {
      Visiting(const ObjectPattern& pattern, Trigger& trigger, TriggerContext& context, Async::ActionHandler& target)
          : dispatcher(trigger, context),
            filter(pattern, dispatcher),
            named([&trigger](const Common::Error& result) { return result ? MakeTriggerFailure(trigger, result) : result; },
                  &target) {}
      DispatchingConsumer dispatcher;
      AsyncFilter filter;
      Async::Detail::ResultProcessingHandler named;
    };
    auto visiting = std::make_shared<Visiting>(pattern, trigger, context_, handler);
    return Async::AttachLifeCycle(visiting->filter.Consume(message_, visiting->named), visiting);
  }

 private:
  const Message message_;
  TriggerContext& context_;
  Async::ActionHandler* handler_ = nullptr;
  std::unique_ptr<Async::Action> visit_;
  Async::JobControl control_;
  std::atomic<bool> done_{false};
  std::shared_ptr<TriggerActivatingJob> self_;
};

// Hands each object read to the trigger's report reader; holds the request while the read runs.
class ReportingConsumer : public ObjectConsumer {
 public:
  ReportingConsumer(const ViewSpec& view, Por::Construction::UnitFactory& factory, ReportReader& reader)
      : request(view, factory), reader_(reader) {}
  void Consume(const ObjectPtr& object) override {
    if (object) reader_.OnReport(*object);
  }
  const ReportSpecification request;

 private:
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
  auto job = std::make_shared<TriggerActivatingJob>(message, context_);
  return job->Start(collection_, handler);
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
  std::shared_ptr<ReportingConsumer> consumer;
  try {
    consumer = std::make_shared<ReportingConsumer>(view, factory_, reader);
  } catch (...) {
    return Async::CompleteWithResult(CaughtError(), handler);
  }
  const ReportSpecification& request = consumer->request;
  ObjectStoreTransaction& transaction = transaction_;
  return ReadInto(consumer, handler, [&transaction, &request](ObjectConsumer& c, Async::ActionHandler& h) {
    return ReadBySpecification(transaction, request, c, h);
  });
}

}  // namespace Dml
