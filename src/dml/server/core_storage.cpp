#include "dml/server/core_storage.h"

#include <tuple>

#include "async/life_cycle.h"
#include "dml/client/operations/operations_enumerator.h"
#include "dml/server/core_transaction.h"
#include "dml/stores/operation_batch.h"
#include "dml/stores/store_operations.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

[[maybe_unused]] constexpr uint32_t kFileTag = Common::FileTag("dml/server/core_storage.cpp");

// Feeds the objects of a read to a message consumer as creations.
class ConsumerAdapter : public ObjectConsumer {
 public:
  explicit ConsumerAdapter(Async::ObjectConsumer<Message>& consumer) : consumer_(consumer) {}
  void Consume(const ObjectPtr& object) override { consumer_.Consume(Message(nullptr, object)); }

 private:
  Async::ObjectConsumer<Message>& consumer_;
};

class DataReader : public Async::ObjectReader<Message> {
 public:
  DataReader(ObjectStore& store, const ReportSpecification& request) : store_(store), request_(request) {}

  std::shared_ptr<Async::Job> Read(Async::ObjectConsumer<Message>& consumer, Async::ActionHandler& handler) override {
    StoreOperationBatch batch;
    batch.Append(StoreOperations::MakeSelectObjectImage(request_, std::make_unique<ConsumerAdapter>(consumer)));
    return batch.Run(store_, handler);
  }

 private:
  ObjectStore& store_;
  const ReportSpecification& request_;
};

class StorageImpl : public Storage {
 public:
  StorageImpl(Por::Construction::UnitFactory& factory, ObjectStore& store, CommitHandler& commit_handler)
      : factory_(factory), store_(store), transactions_(factory, commit_handler), write_store_(store_, transactions_) {}

  std::unique_ptr<Async::ObjectReader<Message>> OpenReader(const ReportSpecification& request) override {
    return std::make_unique<DataReader>(store_, request);
  }

  // The batch borrows the units: the job keeps them until it has ended.
  std::shared_ptr<Async::Job> Register(const UnitPtr& object, Async::ActionHandler& handler) override {
    StoreOperationBatch batch;
    if (Operation::Impl::HasIsTrait(*object)) {
      std::vector<StoreOperationPtr> operations;
      try {
        operations = Operation::Apply(*object, factory_);
      } catch (...) {
        return Async::CompleteWithResult(CaughtError(), handler);
      }
      batch.Append(operations);
    } else {
      batch.Append(StoreOperations::MakeCreate(*object));
    }
    return Run(batch, handler, object);
  }

  std::shared_ptr<Async::Job> Update(const UnitPtr& pattern, const UnitPtr& patch,
                                     Async::ActionHandler& handler) override {
    StoreOperationBatch batch;
    batch.Append(StoreOperations::MakeUpdate(*pattern, *patch));
    return Run(batch, handler, pattern, patch);
  }

  std::shared_ptr<Async::Job> Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) override {
    StoreOperationBatch batch;
    batch.Append(StoreOperations::MakeDelete(*pattern));
    return Run(batch, handler, pattern);
  }

 private:
  template <class... Units>
  std::shared_ptr<Async::Job> Run(StoreOperationBatch& batch, Async::ActionHandler& handler, const Units&... units) {
    // The units live until the handler has been called, whoever keeps the job.
    class Keeper : public Async::ActionHandler {
     public:
      Keeper(Async::ActionHandler& target, const Units&... units) : target_(target), units_(units...) {}
      void OnCompletion(Common::Error result) override {
        std::unique_ptr<Keeper> self(this);
        target_.OnCompletion(std::move(result));
      }

     private:
      Async::ActionHandler& target_;
      std::tuple<Units...> units_;
    };
    return batch.Run(write_store_, *new Keeper(handler, units...));
  }

  Por::Construction::UnitFactory& factory_;
  ObjectStore& store_;
  CoreTransactionFactory transactions_;
  DecoratingDataStore write_store_;
};

}  // namespace

std::unique_ptr<Storage> CoreStorageProvider::CreateStorage(CommitHandler& commit_handler) {
  return std::make_unique<StorageImpl>(factory_, store_, commit_handler);
}

Services::Services(ServerCore& core, Por::Construction::UnitFactory& factory)
    : factory_(factory),
      post_office_(core.CreatePostOffice()),
      editor_(core.CreateObjectEditor()),
      post_office_registry_(core.CreatePostOfficeRegistry()),
      trigger_registry_(core.CreateTriggerRegistry()) {}

Services::~Services() {
  trigger_registry_.reset();
  post_office_registry_.reset();
  editor_.reset();
  post_office_.reset();
}

}  // namespace Dml
