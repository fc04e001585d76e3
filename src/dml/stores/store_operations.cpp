#include "dml/stores/store_operations.h"

#include <vector>

#include "dml/client/options/report_specification.h"
#include "dml/stores/run_in_turn.h"
#include "dml/stores/store_reads.h"

namespace Dml {
namespace {

class CreateObjectStoreOperation final : public ObjectStoreOperation {
 public:
  explicit CreateObjectStoreOperation(const Por::View::Unit& object) : object_(object) {}
  std::shared_ptr<Async::Job> Execute(ObjectStoreTransaction& transaction, Async::ActionHandler& handler) override {
    return transaction.CreateObject(object_, nullptr, handler);
  }

 private:
  const Por::View::Unit& object_;
};

class UpdateObjectStoreOperation final : public ObjectStoreOperation {
 public:
  UpdateObjectStoreOperation(const Por::View::Unit& object, const Por::View::Unit& patch)
      : object_(object), patch_(patch) {}
  std::shared_ptr<Async::Job> Execute(ObjectStoreTransaction& transaction, Async::ActionHandler& handler) override {
    return transaction.UpdateObject(object_, patch_, nullptr, handler);
  }

 private:
  const Por::View::Unit& object_;
  const Por::View::Unit& patch_;
};

class DeleteObjectStoreOperation final : public ObjectStoreOperation {
 public:
  explicit DeleteObjectStoreOperation(const Por::View::Unit& object) : object_(object) {}
  std::shared_ptr<Async::Job> Execute(ObjectStoreTransaction& transaction, Async::ActionHandler& handler) override {
    return transaction.DeleteObject(object_, nullptr, handler);
  }

 private:
  const Por::View::Unit& object_;
};

// Collects the keys of the selected objects, then applies the change to each in turn; a run keeps
// the operation alive until it has reported.
class PatternStoreOperation : public ObjectStoreOperation,
                              public std::enable_shared_from_this<PatternStoreOperation> {
 public:
  PatternStoreOperation(const ReportSpecification& request, Por::Construction::UnitFactory& factory)
      : request_(request), factory_(factory) {}

  std::shared_ptr<Async::Job> Execute(ObjectStoreTransaction& transaction, Async::ActionHandler& handler) override {
    struct Run {
      std::shared_ptr<PatternStoreOperation> operation;
      ObjectStoreTransaction* transaction;
      std::vector<ObjectPtr> keys;
      bool read = false;
      size_t next = 0;
    };
    auto run = std::make_shared<Run>();
    run->operation = shared_from_this();
    run->transaction = &transaction;
    return RunInTurn(
        [run]() -> StoreCall {
          if (!run->read) {
            run->read = true;
            return [run](Async::ActionHandler& h) {
              PatternStoreOperation& operation = *run->operation;
              return ReadObjectKeys(*run->transaction, operation.request_, operation.factory_, run->keys, h);
            };
          }
          if (run->next == run->keys.size()) return nullptr;
          ObjectPtr key = run->keys[run->next++];
          return [run, key](Async::ActionHandler& h) { return run->operation->Apply(*run->transaction, *key, h); };
        },
        handler);
  }

 protected:
  virtual std::shared_ptr<Async::Job> Apply(ObjectStoreTransaction& transaction, const Por::View::Unit& key,
                                            Async::ActionHandler& handler) = 0;

 private:
  const ReportSpecification request_;
  Por::Construction::UnitFactory& factory_;
};

class UpdateByPatternStoreOperation final : public PatternStoreOperation {
 public:
  UpdateByPatternStoreOperation(const ReportSpecification& request, const Por::View::Unit& patch,
                                Por::Construction::UnitFactory& factory)
      : PatternStoreOperation(request, factory), patch_(patch) {}

 protected:
  std::shared_ptr<Async::Job> Apply(ObjectStoreTransaction& transaction, const Por::View::Unit& key,
                                    Async::ActionHandler& handler) override {
    return transaction.UpdateObject(key, patch_, nullptr, handler);
  }

 private:
  const Por::View::Unit& patch_;
};

class DeleteByPatternStoreOperation final : public PatternStoreOperation {
 public:
  using PatternStoreOperation::PatternStoreOperation;

 protected:
  std::shared_ptr<Async::Job> Apply(ObjectStoreTransaction& transaction, const Por::View::Unit& key,
                                    Async::ActionHandler& handler) override {
    return transaction.DeleteObject(key, nullptr, handler);
  }
};

class SelectObjectImageOperation final : public ObjectStoreOperation {
 public:
  SelectObjectImageOperation(const ReportSpecification& request, std::unique_ptr<ObjectConsumer> consumer)
      : request_(request), consumer_(std::move(consumer)) {}
  std::shared_ptr<Async::Job> Execute(ObjectStoreTransaction& transaction, Async::ActionHandler& handler) override {
    return ReadBySpecification(transaction, request_, *consumer_, handler);
  }

 private:
  const ReportSpecification& request_;
  const std::unique_ptr<ObjectConsumer> consumer_;
};

}  // namespace

namespace StoreOperations {

StoreOperationPtr MakeCreate(const Por::View::Unit& object) {
  return std::make_shared<CreateObjectStoreOperation>(object);
}

StoreOperationPtr MakeUpdate(const Por::View::Unit& object, const Por::View::Unit& patch) {
  return std::make_shared<UpdateObjectStoreOperation>(object, patch);
}

StoreOperationPtr MakeDelete(const Por::View::Unit& object) {
  return std::make_shared<DeleteObjectStoreOperation>(object);
}

StoreOperationPtr MakeUpdateByPattern(const ReportSpecification& request, const Por::View::Unit& patch,
                                      Por::Construction::UnitFactory& factory) {
  return std::make_shared<UpdateByPatternStoreOperation>(request, patch, factory);
}

StoreOperationPtr MakeDeleteByPattern(const ReportSpecification& request, Por::Construction::UnitFactory& factory) {
  return std::make_shared<DeleteByPatternStoreOperation>(request, factory);
}

StoreOperationPtr MakeSelectObjectImage(const ReportSpecification& request, std::unique_ptr<ObjectConsumer> consumer) {
  return std::make_shared<SelectObjectImageOperation>(request, std::move(consumer));
}

}  // namespace StoreOperations
}  // namespace Dml
