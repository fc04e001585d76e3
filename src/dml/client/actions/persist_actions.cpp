#include "dml/client/actions/persist_actions.h"

#include "async/life_cycle.h"
#include "dml/client/options/key_patterns.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/actions/persist_actions.cpp");

// The processor lives as long as the job's handle.
std::shared_ptr<Async::Job> Run(const ViewSpec& view, PostOffice& office, std::shared_ptr<ObjectProcessor> processor,
                                Por::Construction::UnitFactory& factory, Async::ActionHandler& handler) {
  std::shared_ptr<Async::Job> job = ObjectProcessing::ProcessObjects(view, office, processor, factory, handler);
  return Async::AttachLifeCycle(job, processor);
}

ViewSpec KeyView(const UnitPtr& object, Por::Construction::UnitFactory& factory) {
  if (!object) Por::Util::ThrowNullUnit();
  return ViewSpec(MakeKeyPattern(GetObjectKey(*object), factory), nullptr);
}

}  // namespace

namespace PersistActionsImpl {

std::shared_ptr<Async::Job> FindPlainObject::Found(const UnitPtr& object, Async::ActionHandler& handler) {
  slot_ = Por::Util::CopyUnit(*object, factory_);
  return Async::CompleteWithSuccess(handler);
}

std::shared_ptr<Async::Job> FindPlainObject::NotFound(Async::ActionHandler& handler) {
  return Async::CompleteWithSuccess(handler);
}

}  // namespace PersistActionsImpl

namespace Detail {

std::shared_ptr<Async::Job> WriteObject::Found(const UnitPtr& object, Async::ActionHandler& handler) {
  // The registry keeps the shared units until its handler has been called.
  UnitPtr diff = Por::Util::CreatePackedDiff(*object, *object_, factory_);
  UnitPtr key = Por::Util::CopyUnitShared(GetObjectKey(*object_), factory_);
  return registry_.Update(key, diff, handler);
}

std::shared_ptr<Async::Job> WriteObject::NotFound(Async::ActionHandler& handler) {
  return registry_.Register(object_, handler);
}

std::shared_ptr<Async::Job> StoreNewObject::Found(const UnitPtr&, Async::ActionHandler& handler) {
  return Async::CompleteWithSuccess(handler);
}

}  // namespace Detail

namespace PersistActions {

std::shared_ptr<Async::Job> FindPlainObject(const ViewSpec& view, PostOffice& office,
                                            std::unique_ptr<Por::Construction::Unit>& slot,
                                            Por::Construction::UnitFactory& factory, Async::ActionHandler& handler) {
  return Run(view, office, std::make_shared<PersistActionsImpl::FindPlainObject>(slot, factory), factory, handler);
}

std::shared_ptr<Async::Job> WriteObject(const UnitPtr& object, PostOffice& office, ObjectRegistry& registry,
                                        Por::Construction::UnitFactory& factory, Async::ActionHandler& handler) {
  const ViewSpec view = KeyView(object, factory);
  return Run(view, office, std::make_shared<Detail::WriteObject>(object, registry, factory), factory, handler);
}

std::shared_ptr<Async::Job> StoreNewObject(const UnitPtr& object, PostOffice& office, ObjectRegistry& registry,
                                           Por::Construction::UnitFactory& factory, Async::ActionHandler& handler) {
  const ViewSpec view = KeyView(object, factory);
  return Run(view, office, std::make_shared<Detail::StoreNewObject>(object, registry, factory), factory, handler);
}

}  // namespace PersistActions

std::shared_ptr<Async::Job> InformationDeskAdaptor::Subscribe(const ViewSpec&, ReportReader&,
                                                              std::unique_ptr<Subscription>&,
                                                              Async::ActionHandler& handler) {
  return Async::CompleteWithResult(Common::Error::Create(VELRUN_TAG(1), ErrorCode::kGeneral), handler);
}

std::shared_ptr<Async::Job> InformationDeskAdaptor::Report(const ViewSpec& view, ReportReader& reader,
                                                           Async::ActionHandler& handler) {
  if (desk_ == nullptr) {
    return Async::CompleteWithResult(Common::Error::Create(VELRUN_TAG(2), ErrorCode::kGeneral), handler);
  }
  return desk_->Report(view, reader, handler);
}

}  // namespace Dml
