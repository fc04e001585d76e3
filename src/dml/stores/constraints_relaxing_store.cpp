#include "dml/stores/constraints_relaxing_store.h"

#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/stores/call_through.h"
#include "por/util/patterns.h"

namespace Dml {
namespace {

// Hands on the objects that match the request's own pattern; counts them when counting.
class FilteringConsumer final : public ObjectConsumer {
 public:
  FilteringConsumer(const ReportSpecification& request, ObjectConsumer* consumer)
      : pattern_(request.GetViewSpec().pattern), consumer_(consumer) {}

  void Consume(const ObjectPtr& object) override {
    if (object == nullptr || !Por::Util::MatchesPattern(*object, *pattern_)) return;
    ++count_;
    if (consumer_ != nullptr) consumer_->Consume(object);
  }

  uint32_t GetCount() const { return count_; }

 private:
  const std::shared_ptr<const Por::View::Unit> pattern_;
  ObjectConsumer* const consumer_;
  uint32_t count_ = 0;
};

// What a relaxed read needs until it has completed: the relaxed request and the filter.
struct RelaxedRead {
  RelaxedRead(RelaxedSpecification relaxed, const ReportSpecification& request, ObjectConsumer* consumer)
      : request(std::move(relaxed.specification)), filter(request, consumer) {}

  ReportSpecification request;
  FilteringConsumer filter;
};

// Delivers the counter object when the counting read has succeeded.
class CountingRead : public Async::ActionHandler {
 public:
  CountingRead(Async::ActionHandler& target, RelaxedSpecification relaxed, const ReportSpecification& request,
               ObjectConsumer& consumer)
      : read(std::move(relaxed), request, nullptr), request_(request), consumer_(consumer), target_(target) {}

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
    RelaxedSpecification relaxed = request.Relax(names_);
    if (relaxed.removed == 0) return GetInner().ReadObjects(request, consumer, handler);
    return CallThrough<Holding<RelaxedRead>>(
        [&](Holding<RelaxedRead>& read) { return GetInner().ReadObjects(read.held.request, read.held.filter, read); },
        handler, std::move(relaxed), request, &consumer);
  }

  std::shared_ptr<Async::Job> ReadCount(const ReportSpecification& request, ObjectConsumer& consumer,
                                        Async::ActionHandler& handler) const override {
    RelaxedSpecification relaxed = request.Relax(names_);
    if (relaxed.removed == 0) return GetInner().ReadCount(request, consumer, handler);
    // The counter template is checked before anything is read.
    request.GetCounterObjectTemplate();
    return CallThrough<CountingRead>(
        [&](CountingRead& counting) {
          return GetInner().ReadObjects(counting.read.request, counting.read.filter, counting);
        },
        handler, std::move(relaxed), request, consumer);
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
