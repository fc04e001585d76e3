// The object iterators of the stores: forwarding iterators for decorators, a limit, an iterator
// over nothing, a collection filled through its consumer side and read through its iterator side,
// and composites that join the iterators of several sources by concatenation or by an ordered
// merge. Stores answer in the order of the request's sort keys, ties (and unsorted reads) in object
// id order; the ordered merge keeps that order over sources that each keep it.
// MakeCompositeIterator and ApplyLimit shape an answer for a request:
//
//   std::unique_ptr<Dml::CompositeIterator> composite = Dml::MakeCompositeIterator(request);
//   Dml::CompositeIterator& sources = *composite;
//   out = Dml::ApplyLimit(request, std::move(composite));   // handed out at once
//   sources.Add(...);                                        // one per source as its iteration begins
//
// An offset over several sources cannot be left to the sources: each is asked for its first
// offset + limit objects without an offset (ReportSpecification::WithoutOffset), and an
// OffsetIterator between the composite and the limit skips the offset once, after the last source
// has been added and before the read reports:
//
//   auto paged = std::make_unique<Dml::OffsetIterator>(request.GetOffset(), std::move(composite));
//   Dml::OffsetIterator& skipper = *paged;
//   out = Dml::ApplyLimit(request, std::move(paged));
//   ... sources.Add(...) for each source, then skipper.Skip(handler)
#ifndef VELRUN_DML_STORES_ITERATORS_H_
#define VELRUN_DML_STORES_ITERATORS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/guid.h"
#include "dml/stores/object_store.h"
#include "por/unit_factory.h"
#include "por/util/sort_keys.h"

namespace Dml {

// Forwards to a shared inner iterator.
class DelegatingIterator : public ObjectIterator {
 public:
  explicit DelegatingIterator(std::shared_ptr<ObjectIterator> inner) : inner_(std::move(inner)) {}
  bool IsValid() const override { return inner_->IsValid(); }
  ObjectPtr Get() const override { return inner_->Get(); }
  std::shared_ptr<Async::Job> Next(Async::ActionHandler& handler) override { return inner_->Next(handler); }

 protected:
  ObjectIterator& GetInner() const { return *inner_; }

 private:
  const std::shared_ptr<ObjectIterator> inner_;
};

// Forwards to an inner iterator it owns.
class DelegatingObjectIterator : public ObjectIterator {
 public:
  explicit DelegatingObjectIterator(std::unique_ptr<ObjectIterator> inner) : inner_(std::move(inner)) {}
  bool IsValid() const override { return inner_->IsValid(); }
  ObjectPtr Get() const override { return inner_->Get(); }
  std::shared_ptr<Async::Job> Next(Async::ActionHandler& handler) override { return inner_->Next(handler); }

 protected:
  ObjectIterator& GetInner() const { return *inner_; }

 private:
  const std::unique_ptr<ObjectIterator> inner_;
};

// At most `limit` objects of the inner iterator; a limit of 0 yields nothing.
class LimitedIterator : public DelegatingIterator {
 public:
  LimitedIterator(uint32_t limit, std::shared_ptr<ObjectIterator> inner)
      : DelegatingIterator(std::move(inner)), limit_(limit) {}
  bool IsValid() const override { return count_ < limit_ && DelegatingIterator::IsValid(); }
  std::shared_ptr<Async::Job> Next(Async::ActionHandler& handler) override;

 private:
  const uint32_t limit_;
  uint32_t count_ = 0;
};

// The inner iterator from its offset-th object on. Skip moves past the first `offset` objects (or
// to the end of fewer), once; IsValid, Get and Next before it has completed see the inner iterator
// as it stands.
class OffsetIterator : public DelegatingIterator {
 public:
  OffsetIterator(uint32_t offset, std::shared_ptr<ObjectIterator> inner)
      : DelegatingIterator(std::move(inner)), remaining_(offset) {}

  // Completes with success when skipped, or with the first failure of the inner Next. The iterator
  // must outlive the job; a later call skips nothing.
  std::shared_ptr<Async::Job> Skip(Async::ActionHandler& handler);

 private:
  uint32_t remaining_;
};

// Never valid: Get throws 0xFC0001 "Object iterator is not dereferencible", Next completes with
// 0xFC0001 "Object iterator is invalid" (both with "TraceLevel" 1).
class EmptyIterator : public ObjectIterator {
 public:
  bool IsValid() const override { return false; }
  ObjectPtr Get() const override;
  std::shared_ptr<Async::Job> Next(Async::ActionHandler& handler) override;
};

// Objects held in memory: filled through Consume, then read in order (Next completes inside the
// call). It stands on its first object after each Consume and after Sort.
class IterableCollection : public ObjectIterator, public ObjectConsumer {
 public:
  // The factory is kept for the collection's creator.
  explicit IterableCollection(Por::Construction::UnitFactory* factory) : factory_(factory) {}

  void Consume(const ObjectPtr& object) override;
  bool IsValid() const override { return position_ < objects_.size(); }
  ObjectPtr Get() const override;
  std::shared_ptr<Async::Job> Next(Async::ActionHandler& handler) override;

  // Orders the objects by the sort keys (CompareByKeys); objects that compare equal keep the order
  // in which they were consumed.
  void Sort(const std::vector<Por::Util::SortingSpec>& keys);
  // Orders the objects as a store answers: by the sort keys (none: only by id), ties in object id
  // order; objects without a key come first among their ties, in the order consumed.
  void SortAsStored(const std::vector<Por::Util::SortingSpec>& keys);
  // The objects last first; it stands on the (new) first one.
  void Reverse();
  Por::Construction::UnitFactory* GetUnitFactory() const { return factory_; }
  size_t GetSize() const { return objects_.size(); }

 private:
  Por::Construction::UnitFactory* factory_;
  std::vector<ObjectPtr> objects_;
  size_t position_ = 0;
};

// Joins component iterators; a component leaves once it is no longer valid. Get and Next go to
// Current; outside IsValid they behave as the empty iterator's.
class CompositeIterator : public ObjectIterator {
 public:
  // Adds the component when it is set and valid.
  void Add(std::shared_ptr<ObjectIterator> component);

  bool IsValid() const override;
  ObjectPtr Get() const override;
  std::shared_ptr<Async::Job> Next(Async::ActionHandler& handler) override;

 protected:
  // The component Get and Next use; called with at least one component left.
  virtual ObjectIterator& Current() const = 0;

  // In the order in which they were added.
  mutable std::vector<std::shared_ptr<ObjectIterator>> components_;
};

// The components one after the other, in the order in which they were added.
class UnorderedCompositeIterator : public CompositeIterator {
 protected:
  ObjectIterator& Current() const override { return *components_.front(); }
};

// The merge of components that each yield their objects as a store answers (by the same sort keys,
// ties in object id order): the component whose current object is least by the keys (an empty
// object first), then by object id (an object without a key first); full ties go to the component
// added first. Empty keys merge by id alone. Each object's id is computed once.
class OrderedCompositeIterator : public CompositeIterator {
 public:
  explicit OrderedCompositeIterator(std::shared_ptr<const std::vector<Por::Util::SortingSpec>> keys)
      : keys_(std::move(keys)) {}

 protected:
  ObjectIterator& Current() const override;

 private:
  // The current object of a component and its id, once asked for.
  struct Head {
    const ObjectIterator* component = nullptr;
    ObjectPtr object;
    std::optional<Common::Guid> id;
  };
  // One head per component, in the components' order, each on its component's current object.
  void SyncHeads() const;
  const Common::Guid& IdOf(Head& head) const;

  const std::shared_ptr<const std::vector<Por::Util::SortingSpec>> keys_;
  mutable std::vector<Head> heads_;
};

// The ordered merge over the request's sort keys, or by id alone when it asks for no sorting.
std::unique_ptr<CompositeIterator> MakeCompositeIterator(const ReportSpecification& request);
// A LimitedIterator over `iterator` with the request's limit when it has one, else `iterator`.
std::unique_ptr<ObjectIterator> ApplyLimit(const ReportSpecification& request,
                                           std::unique_ptr<ObjectIterator> iterator);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_ITERATORS_H_
