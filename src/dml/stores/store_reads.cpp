#include "dml/stores/store_reads.h"

#include <atomic>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "async/tail_recursion.h"
#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "por/util/copy_unit.h"

namespace Dml {
namespace {

class ConsumeIteratorJob final : public Async::BaseJob,
                                 public Async::ActionHandler,
                                 public Async::TailRecursionController,
                                 public std::enable_shared_from_this<ConsumeIteratorJob> {
 public:
  ConsumeIteratorJob(ObjectIterator& iterator, ObjectConsumer& consumer, Async::ActionHandler& handler)
      : iterator_(iterator),
        consumer_(consumer),
        handler_(handler),
        next_([&iterator](Async::ActionHandler& h) { return iterator.Next(h); }) {}

  // Keeps itself alive until it has reported; true when that happened inside the call.
  bool Start() {
    self_ = shared_from_this();
    Continue();
    return finished_.load(std::memory_order_acquire);
  }

  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
    if (result) {
      Finish(std::move(result));
      return;
    }
    Continue();  // inside Process the running loop takes the next step
  }

 protected:
  std::shared_ptr<void> GetKeepAlive() override { return shared_from_this(); }

  void Process() override {
    Common::Error failure;
    try {
      if (!iterator_.IsValid()) {
        Finish(Common::Error());
        return;
      }
      consumer_.Consume(iterator_.Get());
    } catch (...) {
      failure = CaughtError();
    }
    if (failure) {
      Finish(std::move(failure));
      return;
    }
    control_.Start(next_, *this, nullptr);
  }

 private:
  void Finish(Common::Error result) {
    finished_.store(true, std::memory_order_release);
    std::shared_ptr<ConsumeIteratorJob> last = std::move(self_);
    handler_.OnCompletion(std::move(result));
  }

  ObjectIterator& iterator_;
  ObjectConsumer& consumer_;
  Async::ActionHandler& handler_;
  Async::ActionAdaptor next_;
  Async::JobControl control_;
  std::shared_ptr<ConsumeIteratorJob> self_;
  std::atomic<bool> finished_{false};
};

// Runs a read for the caller's handler through a consumer that lives until the read has
// completed, whatever the caller does with the job handle.
template <class Consumer, class Read>
std::shared_ptr<Async::Job> ReadInto(std::shared_ptr<Consumer> consumer, Async::ActionHandler& handler, Read read) {
  class Keeper final : public Async::ActionHandler {
   public:
    Keeper(std::shared_ptr<Consumer> consumer, Async::ActionHandler& target)
        : consumer_(std::move(consumer)), target_(target) {}
    void OnCompletion(Common::Error result) override {
      std::shared_ptr<Keeper> last = std::move(self_);
      target_.OnCompletion(std::move(result));
    }
    std::shared_ptr<Consumer> consumer_;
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

}  // namespace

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
  auto job = std::make_shared<ConsumeIteratorJob>(iterator, consumer, handler);
  if (job->Start()) return nullptr;
  return job;
}

}  // namespace Dml
