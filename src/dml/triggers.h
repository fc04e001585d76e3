// The trigger model: a Dml::Trigger reacts inside a commit to the changes of the objects its view
// specification selects, before the commit completes; what it writes through its context becomes
// part of the same commit. The other interfaces are how a core finds and runs its triggers.
#ifndef VELRUN_DML_TRIGGERS_H_
#define VELRUN_DML_TRIGGERS_H_

#include <memory>

#include "async/action.h"
#include "async/object_queue.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/message.h"
#include "dml/post_office.h"
#include "dml/readers.h"
#include "dml/view_spec.h"

namespace Dml {

class ObjectStoreTransaction;

// Reads the state of the committing transaction, writes by the triggers so far included.
class InformationDesk : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader,
                                             Async::ActionHandler& handler) = 0;
};

// What a trigger gets with each notification; valid until the notification's job has completed.
class TriggerContext : public Common::NonCopyable {
 public:
  // Writes into the committing transaction.
  virtual ObjectRegistry& GetObjectRegistry() = 0;
  virtual InformationDesk& GetInformationDesk() = 0;
};

// Implemented by the users of a core. The notifications of one trigger may run at the same time,
// for different objects, on different threads.
class Trigger : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> OnCreated(const Por::View::Unit& after, TriggerContext& context,
                                                Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> OnUpdated(const Por::View::Unit& before, const Por::View::Unit& after,
                                                TriggerContext& context, Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> OnDeleted(const Por::View::Unit& before, TriggerContext& context,
                                                Async::ActionHandler& handler) = 0;
  virtual Async::EntityDescription Describe() = 0;
};

// Offered each registered trigger in turn.
class TriggerVisitor : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> Visit(const ObjectPattern& pattern, Trigger& trigger,
                                            Async::ActionHandler& handler) = 0;
};

class TriggerCollection : public Common::NonCopyable {
 public:
  // Visits the triggers in registration order and stops at the first failed visit.
  virtual std::shared_ptr<Async::Job> Visit(TriggerVisitor& visitor, Async::ActionHandler& handler) = 0;
  // Whether a visit would offer no trigger (asked inside an activation; lets a wave skip its messages).
  virtual bool IsEmpty() { return false; }
};

// Runs the triggers for the changes of a committing transaction; their writes go into it.
class TriggerProcessor : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> ProcessModifications(Async::SyncObjectReader<Message>& changes,
                                                           ObjectStoreTransaction& transaction,
                                                           Async::ActionHandler& handler) = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_TRIGGERS_H_
