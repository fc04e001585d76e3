#include "dml/stores/service_context_store.h"

#include "async/sync_fork.h"
#include "connectivity/token_impersonation.h"
#include "dml/stores/call_through.h"

namespace Dml {
namespace {

// Captures the calling thread's environment for the completion, then makes the call acting as the
// thread's external caller.
template <class Call>
std::shared_ptr<Async::Job> InServiceContext(Async::ActionHandler& handler, Call&& call) {
  return CallThrough<Async::EnvironmentPreservingHandler>(
      [&](Async::ActionHandler& preserving) {
        Connectivity::TokenImpersonationScope as_caller;
        return call(preserving);
      },
      handler);
}

}  // namespace

std::unique_ptr<ObjectStoreTransaction> ServiceContextObjectStore::DecorateTransaction(
    std::unique_ptr<ObjectStoreTransaction> inner) {
  return std::make_unique<ServiceContextTransaction>(std::move(inner));
}

std::shared_ptr<Async::Job> ServiceContextTransaction::CreateObject(const Por::View::Unit& object,
                                                                    const ModificationResultPtr& result,
                                                                    Async::ActionHandler& handler) {
  return InServiceContext(handler, [&](Async::ActionHandler& h) { return GetInner().CreateObject(object, result, h); });
}

std::shared_ptr<Async::Job> ServiceContextTransaction::UpdateObject(const Por::View::Unit& object,
                                                                    const Por::View::Unit& patch,
                                                                    const ModificationResultPtr& result,
                                                                    Async::ActionHandler& handler) {
  return InServiceContext(handler,
                          [&](Async::ActionHandler& h) { return GetInner().UpdateObject(object, patch, result, h); });
}

std::shared_ptr<Async::Job> ServiceContextTransaction::DeleteObject(const Por::View::Unit& object,
                                                                    const ModificationResultPtr& result,
                                                                    Async::ActionHandler& handler) {
  return InServiceContext(handler, [&](Async::ActionHandler& h) { return GetInner().DeleteObject(object, result, h); });
}

std::shared_ptr<Async::Job> ServiceContextTransaction::ReadCount(const ReportSpecification& request,
                                                                 ObjectConsumer& consumer,
                                                                 Async::ActionHandler& handler) const {
  return InServiceContext(handler,
                          [&](Async::ActionHandler& h) { return GetInner().ReadCount(request, consumer, h); });
}

std::shared_ptr<Async::Job> ServiceContextTransaction::ReadObjects(const ReportSpecification& request,
                                                                   ObjectConsumer& consumer,
                                                                   Async::ActionHandler& handler) const {
  return InServiceContext(handler,
                          [&](Async::ActionHandler& h) { return GetInner().ReadObjects(request, consumer, h); });
}

std::shared_ptr<Async::Job> ServiceContextTransaction::SelectObjectByKey(const Por::View::Unit& key,
                                                                         ObjectConsumer& consumer,
                                                                         Async::ActionHandler& handler) const {
  return InServiceContext(handler,
                          [&](Async::ActionHandler& h) { return GetInner().SelectObjectByKey(key, consumer, h); });
}

std::shared_ptr<Async::Job> ServiceContextTransaction::Commit(Async::ActionHandler& handler) {
  return InServiceContext(handler, [&](Async::ActionHandler& h) { return GetInner().Commit(h); });
}

}  // namespace Dml
