#include "dml/stores/masking_store.h"

#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/stores/call_through.h"
#include "dml/stores/iterators.h"
#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace {

class MaskingObjectConsumer final : public ObjectConsumer {
 public:
  MaskingObjectConsumer(ObjectConsumer& consumer, std::shared_ptr<KeyAttentiveMask> mask)
      : consumer_(consumer), mask_(std::move(mask)) {}

  // An empty object is handed on as it is.
  void Consume(const ObjectPtr& object) override {
    consumer_.Consume(object != nullptr ? ObjectPtr(mask_->ApplyTo(*object)) : object);
  }

 private:
  ObjectConsumer& consumer_;
  std::shared_ptr<KeyAttentiveMask> mask_;
};

// Every Get applies the mask anew.
class MaskingObjectIterator final : public DelegatingObjectIterator {
 public:
  MaskingObjectIterator(std::unique_ptr<ObjectIterator> inner, std::shared_ptr<KeyAttentiveMask> mask)
      : DelegatingObjectIterator(std::move(inner)), mask_(std::move(mask)) {}

  ObjectPtr Get() const override {
    ObjectPtr object = GetInner().Get();
    return object != nullptr ? ObjectPtr(mask_->ApplyTo(*object)) : object;
  }

 private:
  std::shared_ptr<KeyAttentiveMask> mask_;
};

class MaskingObjectStoreTransaction final : public DelegatingObjectStoreTransaction {
 public:
  MaskingObjectStoreTransaction(std::unique_ptr<ObjectStoreTransaction> inner, Por::Construction::UnitFactory& factory)
      : DelegatingObjectStoreTransaction(std::move(inner)), factory_(factory) {}

  // Counts pass unmasked: a counter object trimmed by the reader's mask would lose its
  // "CounterValue" and count nothing.
  std::shared_ptr<Async::Job> ReadObjects(const ReportSpecification& request, ObjectConsumer& consumer,
                                          Async::ActionHandler& handler) const override {
    std::shared_ptr<KeyAttentiveMask> mask = MakeMask(request, factory_);
    if (mask == nullptr) return GetInner().ReadObjects(request, consumer, handler);
    return CallThrough<Holding<MaskingObjectConsumer>>(
        [&](Holding<MaskingObjectConsumer>& masking) { return GetInner().ReadObjects(request, masking.held, masking); },
        handler, consumer, std::move(mask));
  }

  // The caller's iterator is set only when the inner iteration has begun.
  std::shared_ptr<Async::Job> BeginIteration(const ReportSpecification& request, std::unique_ptr<ObjectIterator>& out,
                                             Async::ActionHandler& handler) const override {
    std::shared_ptr<KeyAttentiveMask> mask = MakeMask(request, factory_);
    if (mask == nullptr) return GetInner().BeginIteration(request, out, handler);
    auto inner = std::make_shared<std::unique_ptr<ObjectIterator>>();
    ObjectStoreTransaction* transaction = &GetInner();
    return RunInTurn({[transaction, &request, inner](Async::ActionHandler& h) {
                        return transaction->BeginIteration(request, *inner, h);
                      },
                      MakeImmediateCall([inner, mask, &out] {
                        out = std::make_unique<MaskingObjectIterator>(std::move(*inner), mask);
                      })},
                     handler);
  }

 private:
  Por::Construction::UnitFactory& factory_;
};

}  // namespace

std::shared_ptr<KeyAttentiveMask> MakeMask(const ReportSpecification& request,
                                           Por::Construction::UnitFactory& factory) {
  if (request.GetOptions() == nullptr) return nullptr;
  std::shared_ptr<const Por::View::Unit> mask = ReportOptions::GetMask(request.GetOptions(), factory);
  if (mask == nullptr) return nullptr;
  return std::make_shared<KeyAttentiveMask>(std::move(mask), factory);
}

std::unique_ptr<ObjectStoreTransaction> MaskingObjectStore::DecorateTransaction(
    std::unique_ptr<ObjectStoreTransaction> inner) {
  return std::make_unique<MaskingObjectStoreTransaction>(std::move(inner), factory_);
}

}  // namespace Dml
