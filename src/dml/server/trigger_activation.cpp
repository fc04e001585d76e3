#include "dml/server/trigger_activation.h"

#include "async/life_cycle.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/trigger_activation.cpp");

}  // namespace

std::shared_ptr<Async::Job> DispatchingConsumer::Consume(const Message& message, Async::ActionHandler& handler) {
  std::shared_ptr<Async::Job> job;
  if (message.before && message.after) {
    job = trigger_.OnUpdated(*message.before, *message.after, context_, handler);
  } else if (message.before) {
    job = trigger_.OnDeleted(*message.before, context_, handler);
  } else if (message.after) {
    job = trigger_.OnCreated(*message.after, context_, handler);
  } else {
    return Async::CompleteWithResult(Common::Error::Create(VELRUN_TAG(1), ErrorCode::kGeneral), handler);
  }
  return Async::AttachLifeCycle(job, message.before, message.after);
}

std::shared_ptr<Async::Job> TransactionBridge::Register(const UnitPtr& object, Async::ActionHandler& handler) {
  return Async::AttachLifeCycle(transaction_.CreateObject(*object, nullptr, handler), object);
}

std::shared_ptr<Async::Job> TransactionBridge::Update(const UnitPtr& pattern, const UnitPtr& patch,
                                                      Async::ActionHandler& handler) {
  return Async::AttachLifeCycle(transaction_.UpdateObject(*pattern, *patch, nullptr, handler), pattern, patch);
}

std::shared_ptr<Async::Job> TransactionBridge::Unregister(const UnitPtr& pattern, Async::ActionHandler& handler) {
  return Async::AttachLifeCycle(transaction_.DeleteObject(*pattern, nullptr, handler), pattern);
}

}  // namespace Dml
