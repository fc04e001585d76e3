// The read operations shared by the stores and store operations: a report specification turned
// into a select by key, a count or a read; keys collected from a read; one object selected into a
// holder; and an iterator drained into a consumer.
#ifndef VELRUN_DML_STORES_STORE_READS_H_
#define VELRUN_DML_STORES_STORE_READS_H_

#include <functional>
#include <memory>
#include <vector>

#include "dml/stores/object_store.h"
#include "por/unit_factory.h"

namespace Dml {

// Keeps the last object consumed in the caller's holder.
class StoringConsumerAdapter : public ObjectConsumer {
 public:
  explicit StoringConsumerAdapter(ObjectPtr& holder) : holder_(holder) {}
  void Consume(const ObjectPtr& object) override { holder_ = object; }

 private:
  ObjectPtr& holder_;
};

// Appends a copy of each object's key to the caller's vector; an object without a key throws the
// missing-key error 0xFC000A and appends nothing.
class StoringObjectKeyConsumerAdapter : public ObjectConsumer {
 public:
  StoringObjectKeyConsumerAdapter(std::vector<ObjectPtr>& keys, Por::Construction::UnitFactory& factory)
      : keys_(keys), factory_(factory) {}
  void Consume(const ObjectPtr& object) override;

 private:
  std::vector<ObjectPtr>& keys_;
  Por::Construction::UnitFactory& factory_;
};

// Runs `read` for the caller's handler through a consumer that lives until the read has completed,
// whatever the caller does with the job handle.
std::shared_ptr<Async::Job> ReadInto(std::shared_ptr<ObjectConsumer> consumer, Async::ActionHandler& handler,
                                     const std::function<std::shared_ptr<Async::Job>(ObjectConsumer& consumer,
                                                                                     Async::ActionHandler& handler)>& read);

// A pattern carrying "ObjectID" selects by the request's key view, else a request for a counter
// counts, else the objects are read; the consumer and handler go to that call.
std::shared_ptr<Async::Job> ReadBySpecification(const ObjectStoreTransaction& transaction,
                                                const ReportSpecification& request, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler);

// ReadBySpecification into a StoringObjectKeyConsumerAdapter over `keys`, kept alive with the job.
std::shared_ptr<Async::Job> ReadObjectKeys(const ObjectStoreTransaction& transaction,
                                           const ReportSpecification& request, Por::Construction::UnitFactory& factory,
                                           std::vector<ObjectPtr>& keys, Async::ActionHandler& handler);

// SelectObjectByKey into a StoringConsumerAdapter over `holder`, which keeps its value when no
// object has the key.
std::shared_ptr<Async::Job> SelectObjectByKeyInto(const ObjectStoreTransaction& transaction,
                                                  const Por::View::Unit& key, ObjectPtr& holder,
                                                  Async::ActionHandler& handler);

// Hands every object from the iterator's position on to the consumer, in order, and completes
// with success when the iterator is no longer valid, or with the first failure of Next or of the
// consumer. Next calls that complete inside the call are looped over, not nested, so a long read
// does not grow the stack.
std::shared_ptr<Async::Job> ConsumeIterator(ObjectIterator& iterator, ObjectConsumer& consumer,
                                            Async::ActionHandler& handler);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_STORE_READS_H_
