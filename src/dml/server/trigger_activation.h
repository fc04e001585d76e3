// How one message of a trigger wave reaches the triggers: the activating consumer visits every
// registered trigger for the message, passes the halves that the trigger's pattern selects to it
// (created, updated or deleted), and names a failing trigger in the error. The bridge and the
// information desk are a trigger's way into the committing transaction.
#ifndef VELRUN_DML_SERVER_TRIGGER_ACTIVATION_H_
#define VELRUN_DML_SERVER_TRIGGER_ACTIVATION_H_

#include <memory>

#include "dml/server/message_filters.h"
#include "dml/stores/object_store.h"
#include "dml/triggers.h"
#include "por/unit_factory.h"

namespace Dml {

// Calls the trigger's notification that the message's halves make: both OnUpdated, only before
// OnDeleted, only after OnCreated; an empty message completes with 0xFC0001. The halves live until
// the notification's job has ended.
class DispatchingConsumer : public AsyncConsumer {
 public:
  DispatchingConsumer(Trigger& trigger, TriggerContext& context) : trigger_(trigger), context_(context) {}
  std::shared_ptr<Async::Job> Consume(const Message& message, Async::ActionHandler& handler) override;

 private:
  Trigger& trigger_;
  TriggerContext& context_;
};

// The failure of a trigger: 0xF90004 with the trigger's description as tag and text, its own
// error as cause.
Common::Error MakeTriggerFailure(Trigger& trigger, const Common::Error& error);

// A wave's consumer: each message visits the registered triggers one after another (stopping at
// the first failure) as a job of its own.
class TriggerActivatingConsumer : public AsyncConsumer {
 public:
  // Both borrowed; they outlive every job started here.
  TriggerActivatingConsumer(TriggerCollection& collection, TriggerContext& context)
      : collection_(collection), context_(context) {}
  std::shared_ptr<Async::Job> Consume(const Message& message, Async::ActionHandler& handler) override;

 private:
  TriggerCollection& collection_;
  TriggerContext& context_;
};

// Writes of a trigger, into the committing (tracing) transaction.
class TransactionBridge : public ObjectRegistry {
 public:
  explicit TransactionBridge(ObjectStoreTransaction& transaction) : transaction_(transaction) {}
  std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Update(const UnitPtr& pattern, const UnitPtr& patch,
                                     Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) override;

 private:
  ObjectStoreTransaction& transaction_;
};

// Reports of a trigger, read from the committing (tracing) transaction.
class TransactionInformationDesk : public InformationDesk {
 public:
  // Both borrowed.
  TransactionInformationDesk(ObjectStoreTransaction& transaction, Por::Construction::UnitFactory& factory)
      : transaction_(transaction), factory_(factory) {}
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

 private:
  ObjectStoreTransaction& transaction_;
  Por::Construction::UnitFactory& factory_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_TRIGGER_ACTIVATION_H_
