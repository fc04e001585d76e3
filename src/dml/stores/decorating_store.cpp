#include "dml/stores/decorating_store.h"

#include "async/semaphore.h"
#include "dml/stores/wrapped_begin.h"

namespace Dml {

BaseDecoratingObjectStore::BaseDecoratingObjectStore(std::unique_ptr<ObjectStore> inner)
    : owned_(std::move(inner)), inner_(owned_.get()) {}

std::shared_ptr<Async::Job> BaseDecoratingObjectStore::BeginTransaction(std::unique_ptr<ObjectStoreTransaction>& out,
                                                                        Async::ActionHandler& handler) {
  return BeginWrapped(*inner_, out, handler,
                      [this](std::unique_ptr<ObjectStoreTransaction> inner) { return DecorateTransaction(std::move(inner)); });
}

DelegatingObjectStoreTransaction::DelegatingObjectStoreTransaction(std::unique_ptr<ObjectStoreTransaction> inner)
    : owned_(std::move(inner)), inner_(owned_.get()) {}

DelegatingObjectStoreTransaction::DelegatingObjectStoreTransaction(ObjectStoreTransaction& inner) : inner_(&inner) {}

std::shared_ptr<Async::Job> DelegatingObjectStoreTransaction::CreateObject(const Por::View::Unit& object,
                                                                           const ModificationResultPtr& result,
                                                                           Async::ActionHandler& handler) {
  return inner_->CreateObject(object, result, handler);
}

std::shared_ptr<Async::Job> DelegatingObjectStoreTransaction::UpdateObject(const Por::View::Unit& object,
                                                                           const Por::View::Unit& patch,
                                                                           const ModificationResultPtr& result,
                                                                           Async::ActionHandler& handler) {
  return inner_->UpdateObject(object, patch, result, handler);
}

std::shared_ptr<Async::Job> DelegatingObjectStoreTransaction::DeleteObject(const Por::View::Unit& object,
                                                                           const ModificationResultPtr& result,
                                                                           Async::ActionHandler& handler) {
  return inner_->DeleteObject(object, result, handler);
}

std::shared_ptr<Async::Job> DelegatingObjectStoreTransaction::ReadCount(const ReportSpecification& request,
                                                                        ObjectConsumer& consumer,
                                                                        Async::ActionHandler& handler) const {
  return inner_->ReadCount(request, consumer, handler);
}

std::shared_ptr<Async::Job> DelegatingObjectStoreTransaction::ReadObjects(const ReportSpecification& request,
                                                                          ObjectConsumer& consumer,
                                                                          Async::ActionHandler& handler) const {
  return inner_->ReadObjects(request, consumer, handler);
}

std::shared_ptr<Async::Job> DelegatingObjectStoreTransaction::BeginIteration(const ReportSpecification& request,
                                                                             std::unique_ptr<ObjectIterator>& out,
                                                                             Async::ActionHandler& handler) const {
  return inner_->BeginIteration(request, out, handler);
}

std::shared_ptr<Async::Job> DelegatingObjectStoreTransaction::SelectObjectByKey(const Por::View::Unit& key,
                                                                                ObjectConsumer& consumer,
                                                                                Async::ActionHandler& handler) const {
  return inner_->SelectObjectByKey(key, consumer, handler);
}

std::shared_ptr<Async::Job> DelegatingObjectStoreTransaction::Commit(Async::ActionHandler& handler) {
  return inner_->Commit(handler);
}

std::shared_ptr<Async::Job> DelegatingObjectStoreTransaction::Rollback(Async::ActionHandler& handler) {
  return inner_->Rollback(handler);
}

std::unique_ptr<Async::Action> DelegatingObjectStoreTransaction::MakeCreateAction(const Por::View::Unit& object,
                                                                                 ModificationResultPtr result) const {
  ObjectStoreTransaction* target = inner_;
  return Async::ActionAdaptor::Make([target, &object, result](Async::ActionHandler& handler) {
    return target->CreateObject(object, result, handler);
  });
}

std::unique_ptr<Async::Action> DelegatingObjectStoreTransaction::MakeUpdateAction(const Por::View::Unit& object,
                                                                                 const Por::View::Unit& patch,
                                                                                 ModificationResultPtr result) const {
  ObjectStoreTransaction* target = inner_;
  return Async::ActionAdaptor::Make([target, &object, &patch, result](Async::ActionHandler& handler) {
    return target->UpdateObject(object, patch, result, handler);
  });
}

std::unique_ptr<Async::Action> DelegatingObjectStoreTransaction::MakeDeleteAction(const Por::View::Unit& object,
                                                                                 ModificationResultPtr result) const {
  ObjectStoreTransaction* target = inner_;
  return Async::ActionAdaptor::Make([target, &object, result](Async::ActionHandler& handler) {
    return target->DeleteObject(object, result, handler);
  });
}

}  // namespace Dml
