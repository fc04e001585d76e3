#include "dml/stores/constraints_relaxing_store.h"

#include "dml/client/options/pattern_constraints.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/stores/call_through.h"
#include "dml/stores/reversed_reads.h"
#include "por/util/copy_unit.h"
#include "por/util/patterns.h"
#include "por/util/properties.h"

namespace Dml {
namespace {

// Hands on the objects that match the request's own pattern, skipping the request's offset and
// stopping at its limit; counts what it hands on.
class FilteringConsumer final : public ObjectConsumer {
 public:
  // Without a consumer it counts every match and ignores the offset and the limit.
  FilteringConsumer(const ReportSpecification& request, ObjectConsumer* consumer)
      : pattern_(request.GetViewSpec().pattern),
        consumer_(consumer),
        skip_(consumer != nullptr ? request.GetOffset() : 0),
        left_(consumer != nullptr ? request.GetLimit() : UINT32_MAX) {}

  void Consume(const ObjectPtr& object) override {
    if (object == nullptr || left_ == 0 || !Por::Util::MatchesPattern(*object, *pattern_)) return;
    if (skip_ > 0) {
      --skip_;
      return;
    }
    --left_;
    ++count_;
    if (consumer_ != nullptr) consumer_->Consume(object);
  }

  uint32_t GetCount() const { return count_; }

 private:
  const std::shared_ptr<const Por::View::Unit> pattern_;
  ObjectConsumer* const consumer_;
  uint32_t skip_;
  uint32_t left_;
  uint32_t count_ = 0;
};

// The relaxed request that goes down: a read of objects. The stores below cannot place the
// request's offset and limit among objects that the filter drops, so the filter applies them and the
// relaxed request goes without them; a count counts what the filter passes, so the read below asks
// for objects, not for a counter (a store may answer a read carrying "Counter" with its counter
// object, which no pattern matches).
ReportSpecification RequestBelow(const RelaxedSpecification& relaxed, const ReportSpecification& request) {
  const Por::View::Unit* options = request.GetOptions();
  if (!request.HasLimit() && !ReportOptions::HasOffset(options) && !request.HasCounter()) {
    return relaxed.specification;
  }
  Por::Construction::UnitFactory& factory = request.GetUnitFactory();
  std::unique_ptr<Por::Construction::Unit> unwindowed = Por::Util::CopyUnit(*options, factory);
  ReportOptions::RemoveWindow(*unwindowed);
  Por::Util::RemoveProperty(*unwindowed, Por::NameRef("Counter"));
  ReportSpecification below(relaxed.specification.GetViewSpec().pattern, std::move(unwindowed), factory);
  below.AddKeys(request.GetKeys());
  return below;
}

// What a relaxed read needs until it has completed: the relaxed request and the filter.
struct RelaxedRead {
  RelaxedRead(const RelaxedSpecification& relaxed, const ReportSpecification& request, ObjectConsumer* consumer)
      : request(RequestBelow(relaxed, request)), filter(request, consumer) {}

  ReportSpecification request;
  FilteringConsumer filter;
};

// Delivers the counter object when the counting read has succeeded.
class CountingRead : public Async::ActionHandler {
 public:
  CountingRead(Async::ActionHandler& target, const RelaxedSpecification& relaxed, const ReportSpecification& request,
               ObjectConsumer& consumer)
      : read(relaxed, request, nullptr), request_(request), consumer_(consumer), target_(target) {}

  void OnCompletion(Common::Error result) override {
    if (!result) {
      try {
        consumer_.Consume(ReportOptions::MakeCounterObject(read.filter.GetCount(), request_.GetCounterObjectTemplate(),
                                                           request_.GetUnitFactory()));
      } catch (...) {
        result = CaughtError();
      }
    }
    target_.OnCompletion(std::move(result));
  }

  RelaxedRead read;

 private:
  const ReportSpecification& request_;
  ObjectConsumer& consumer_;
  Async::ActionHandler& target_;
};

class ConstraintsRelaxingStoreTransaction final : public DelegatingObjectStoreTransaction {
 public:
  ConstraintsRelaxingStoreTransaction(std::unique_ptr<ObjectStoreTransaction> inner,
                                      const std::vector<Por::NameRef>& names)
      : DelegatingObjectStoreTransaction(std::move(inner)), names_(names) {}

  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override {
    if (Common::Error malformed = CheckPatternConstraints(request)) return Async::CompleteWithResult(malformed, handler);
    RelaxedSpecification relaxed = request.Relax(names_);
    if (relaxed.removed == 0) return GetInner().ReadObjects(request, consumer, handler);
    if (request.IsReverseReportOrder()) {
      // The filter makes the page: it is read forward, then handed out from its end.
      return ReadReversed(request, consumer, handler,
                          [this](const ReportSpecification& forward, ObjectConsumer& target, Async::ActionHandler& h) {
                            return ReadObjects(forward, target, h);
                          });
    }
    return CallThrough<Holding<RelaxedRead>>(
        [&](Holding<RelaxedRead>& read) { return GetInner().ReadObjects(read.held.request, read.held.filter, read); },
        handler, relaxed, request, &consumer);
  }

  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override {
    if (Common::Error malformed = CheckPatternConstraints(request)) return Async::CompleteWithResult(malformed, handler);
    RelaxedSpecification relaxed = request.Relax(names_);
    if (relaxed.removed == 0) return GetInner().ReadCount(request, consumer, handler);
    // The counter template is checked before anything is read.
    request.GetCounterObjectTemplate();
    return CallThrough<CountingRead>(
        [&](CountingRead& counting) {
          return GetInner().ReadObjects(counting.read.request, counting.read.filter, counting);
        },
        handler, relaxed, request, consumer);
  }

 private:
  const std::vector<Por::NameRef>& names_;
};

}  // namespace

std::unique_ptr<ObjectStoreTransaction> ConstraintsRelaxingObjectStore::DecorateTransaction(
    std::unique_ptr<ObjectStoreTransaction> inner) {
  return std::make_unique<ConstraintsRelaxingStoreTransaction>(std::move(inner), names_);
}

}  // namespace Dml
