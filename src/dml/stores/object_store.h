// The contracts every Dml object store speaks, from the outermost decorator down to the base
// stores: a store begins transactions; a transaction writes, reads, iterates and ends with Commit or
// Rollback; reads hand objects to a consumer or out through an iterator; writes report the object's
// images before and after the change to a modification result.
//
// Objects are shared read-only units; units handed in by reference are borrowed until the call's
// job has completed, and a store copies what it keeps. Every operation that may wait takes its
// handler last, returns a job (empty when the work completed inside the call) and completes the
// handler exactly once. A transaction runs one operation at a time; nothing here locks.
#ifndef VELRUN_DML_STORES_OBJECT_STORE_H_
#define VELRUN_DML_STORES_OBJECT_STORE_H_

#include <memory>

#include "async/action.h"
#include "por/view.h"

namespace Dml {

class ReportSpecification;

using ObjectPtr = std::shared_ptr<const Por::View::Unit>;

// Receives the objects of a read, synchronously, in the order of the answer, on the thread that
// runs the read. Consume may throw: the read then fails with that error.
class ObjectConsumer : public Common::NonCopyable {
 public:
  virtual void Consume(const ObjectPtr& object) = 0;
};

class NullObjectConsumer : public ObjectConsumer {
 public:
  void Consume(const ObjectPtr&) override {}
};

// What a write did to one object: SetBefore with the object as it was (not called, or called empty,
// for a creation), then SetAfter with the object as stored (empty when it no longer exists).
class StoreModificationResult : public Common::NonCopyable {
 public:
  virtual void SetBefore(const ObjectPtr& before) = 0;
  virtual void SetAfter(const ObjectPtr& after) = 0;
};

class NullStoreModificationResult : public StoreModificationResult {
 public:
  void SetBefore(const ObjectPtr&) override {}
  void SetAfter(const ObjectPtr&) override {}
};

using ModificationResultPtr = std::shared_ptr<StoreModificationResult>;

// A cursor over the answer of a read. Call IsValid before every Get and Next; an iterator must not
// outlive its transaction.
class ObjectIterator : public Common::NonCopyable {
 public:
  virtual bool IsValid() const = 0;
  virtual ObjectPtr Get() const = 0;
  virtual std::shared_ptr<Async::Job> Next(Async::ActionHandler& handler) = 0;
};

// A store transaction. Its destructor never commits. Modification results may be empty pointers.
class ObjectStoreTransaction : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                                   Async::ActionHandler& handler) = 0;
  // `object` names the stored object by its key; `patch` is a packed diff of the changes.
  virtual std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit& object, const Por::View::Unit& patch,
                                                   const ModificationResultPtr& result,
                                                   Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit& object, const ModificationResultPtr& result,
                                                   Async::ActionHandler& handler) = 0;
  // One counter object carrying "CounterValue" (from the request's counter template).
  virtual std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const = 0;
  virtual std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                                  Async::ActionHandler& handler) const = 0;
  // `out` receives an iterator over the answer, owned by the caller.
  virtual std::shared_ptr<Async::Job> BeginIteration(const ReportSpecification& request,
                                                     std::unique_ptr<ObjectIterator>& out,
                                                     Async::ActionHandler& handler) const = 0;
  // Hands the object with this key, if there is one, to the consumer.
  virtual std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit& key, ObjectConsumer& consumer,
                                                        Async::ActionHandler& handler) const = 0;
  virtual std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) = 0;
  virtual std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) = 0;
};

class ObjectStore : public Common::NonCopyable {
 public:
  // On success `out` holds the new transaction, owned by the caller; on failure it is unchanged.
  virtual std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                       Async::ActionHandler& handler) = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_STORES_OBJECT_STORE_H_
