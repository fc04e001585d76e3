#include "dml/stores/store_reads.h"

#include "dml/client/options/report_specification.h"
#include "dml/object_key.h"
#include "dml/stores/run_in_turn.h"
#include "por/util/copy_unit.h"

namespace Dml {

std::shared_ptr<Async::Job> ReadInto(std::shared_ptr<ObjectConsumer> consumer, Async::ActionHandler& handler,
                                     const std::function<std::shared_ptr<Async::Job>(ObjectConsumer& consumer,
                                                                                     Async::ActionHandler& handler)>& read) {
  class Keeper final : public Async::ActionHandler {
   public:
    Keeper(std::shared_ptr<ObjectConsumer> consumer, Async::ActionHandler& target)
        : consumer_(std::move(consumer)), target_(target) {}
    void OnCompletion(Common::Error result) override {
      std::shared_ptr<Keeper> last = std::move(self_);
      target_.OnCompletion(std::move(result));
    }
    std::shared_ptr<ObjectConsumer> consumer_;
    Async::ActionHandler& target_;
    std::shared_ptr<Keeper> self_;
  };
  auto keeper = std::make_shared<Keeper>(std::move(consumer), handler);
  keeper->self_ = keeper;
  try {
    return read(*keeper->consumer_, *keeper);
  } catch (...) {
    keeper->self_.reset();
    throw;
  }
}

void StoringObjectKeyConsumerAdapter::Consume(const ObjectPtr& object) {
  keys_.push_back(Por::Util::CopyUnit(GetObjectKey(*object), factory_));
}

std::shared_ptr<Async::Job> ReadBySpecification(const ObjectStoreTransaction& transaction,
                                                const ReportSpecification& request, ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) {
  if (request.PatternHasObjectId()) return transaction.SelectObjectByKey(request.GetKeyView(), consumer, handler);
  if (request.HasCounter()) return transaction.ReadCount(request, consumer, handler);
  return transaction.ReadObjects(request, consumer, handler);
}

std::shared_ptr<Async::Job> ReadObjectKeys(const ObjectStoreTransaction& transaction,
                                           const ReportSpecification& request, Por::Construction::UnitFactory& factory,
                                           std::vector<ObjectPtr>& keys, Async::ActionHandler& handler) {
  return ReadInto(std::make_shared<StoringObjectKeyConsumerAdapter>(keys, factory), handler,
                  [&](ObjectConsumer& consumer, Async::ActionHandler& h) {
                    return ReadBySpecification(transaction, request, consumer, h);
                  });
}

std::shared_ptr<Async::Job> SelectObjectByKeyInto(const ObjectStoreTransaction& transaction,
                                                  const Por::View::Unit& key, ObjectPtr& holder,
                                                  Async::ActionHandler& handler) {
  return ReadInto(std::make_shared<StoringConsumerAdapter>(holder), handler,
                  [&](ObjectConsumer& consumer, Async::ActionHandler& h) {
                    return transaction.SelectObjectByKey(key, consumer, h);
                  });
}

std::shared_ptr<Async::Job> ConsumeIterator(ObjectIterator& iterator, ObjectConsumer& consumer,
                                            Async::ActionHandler& handler) {
  return RunInTurn(
      [&iterator, &consumer]() -> StoreCall {
        if (!iterator.IsValid()) return nullptr;
        consumer.Consume(iterator.Get());
        return [&iterator](Async::ActionHandler& h) { return iterator.Next(h); };
      },
      handler);
}

}  // namespace Dml
