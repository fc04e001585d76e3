// Dml::TracingTransaction: a transaction decorator that records the changes the store below reports
// for its writes as Dml::Message values, at most one live message per object id: later changes of an
// object merge into its message (created then updated stays a creation, updated twice keeps the
// first before), a deletion ends it, and an update that changes nothing but "DmlTimeStamp" records
// nothing. The messages are read, in recording order, through Async::SyncObjectReader; Commit and
// Rollback are forwarded and keep them.
#ifndef VELRUN_DML_STORES_TRACING_TRANSACTION_H_
#define VELRUN_DML_STORES_TRACING_TRANSACTION_H_

#include <map>
#include <memory>
#include <vector>

#include "async/object_queue.h"
#include "common/guid.h"
#include "dml/message.h"
#include "dml/stores/decorating_store.h"

namespace Dml {

class TracingTransaction : public DelegatingObjectStoreTransaction, public Async::SyncObjectReader<Message> {
 public:
  explicit TracingTransaction(std::unique_ptr<ObjectStoreTransaction> inner);
  explicit TracingTransaction(ObjectStoreTransaction& inner);

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& object, const Por::View::Unit& patch,
                                           const ModificationResultPtr& result, Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override;

  // The recorded messages in order, until the consumer answers true; nothing is removed.
  void Read(Async::ObjectConsumer<Message>& consumer) override;

  // Computing an object id throws 0xFC000A for an object without a key: a creation or deletion is
  // then recorded without its index entry, an update not at all. Creations are indexed only when a
  // later update or deletion looks for its object (a write-only transaction hashes no key twice).
  void RecordCreated(const ObjectPtr& after);
  void RecordUpdated(const ObjectPtr& before, const ObjectPtr& after);
  // An empty object records nothing.
  void RecordDeleted(const ObjectPtr& before);

 private:
  class UpdateTracker;
  class DeleteTracker;

  // Indexes the creations recorded since the last look-up.
  void CatchUpIndex();

  std::vector<Message> messages_;
  // The live message of each object, by position in messages_, for messages_[0, indexed_).
  std::map<Common::Guid, size_t> index_;
  size_t indexed_ = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_TRACING_TRANSACTION_H_
