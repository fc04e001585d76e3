#include "pycommon/dml/dml_messengers.h"

#include "async/life_cycle.h"
#include "dml/client/remote/remote_post_office.h"
#include "dml/server/local_database.h"
#include "pycommon/connection_errors.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pycommon/dml/dml_messengers.cpp");

// Runs `call` on the live target, its job holding the target until the job handle goes; a target
// that is gone completes `handler` with the closed-connection error.
template <class T, class Call>
std::shared_ptr<Async::Job> Forward(Common::LineTag tag, const Common::Guid& connection,
                                    const std::weak_ptr<T>& weak, Async::ActionHandler& handler, Call call) {
  std::shared_ptr<T> target = weak.lock();
  if (!target) return Async::CompleteWithResult(MakeClosedConnectionError(tag, connection), handler);
  return Async::AttachLifeCycle(call(*target), target);
}

}  // namespace

std::shared_ptr<Async::Job> DmlPostOffice::Subscribe(const Dml::ViewSpec& view, Dml::ReportReader& initial,
                                                     std::unique_ptr<Dml::Subscription>& out,
                                                     Async::ActionHandler& handler) {
  return Forward(VELRUN_TAG(1), connection_, target_, handler,
                 [&](Dml::PostOffice& office) { return office.Subscribe(view, initial, out, handler); });
}

std::shared_ptr<Async::Job> DmlPostOffice::Report(const Dml::ViewSpec& view, Dml::ReportReader& reader,
                                                  Async::ActionHandler& handler) {
  return Forward(VELRUN_TAG(2), connection_, target_, handler,
                 [&](Dml::PostOffice& office) { return office.Report(view, reader, handler); });
}

uint32_t DmlPostOffice::DefaultLimit() const {
  const std::shared_ptr<Dml::PostOffice> target = target_.lock();
  const bool remote = dynamic_cast<const Dml::Client::RemotePostOffice*>(target.get()) != nullptr;
  return remote ? Dml::Client::kRemoteReportLimit : 0xFFFFFFFFu;
}

std::shared_ptr<Async::Job> DmlObjectRegistry::Register(const Dml::UnitPtr& object, Async::ActionHandler& handler) {
  return Forward(VELRUN_TAG(3), connection_, target_, handler,
                 [&](Dml::ObjectRegistry& registry) { return registry.Register(object, handler); });
}

std::shared_ptr<Async::Job> DmlObjectRegistry::Update(const Dml::UnitPtr& pattern, const Dml::UnitPtr& patch,
                                                      Async::ActionHandler& handler) {
  return Forward(VELRUN_TAG(4), connection_, target_, handler,
                 [&](Dml::ObjectRegistry& registry) { return registry.Update(pattern, patch, handler); });
}

std::shared_ptr<Async::Job> DmlObjectRegistry::Unregister(const Dml::UnitPtr& pattern, Async::ActionHandler& handler) {
  return Forward(VELRUN_TAG(5), connection_, target_, handler,
                 [&](Dml::ObjectRegistry& registry) { return registry.Unregister(pattern, handler); });
}

LocalDmlPair MakeLocalDmlPair(const Common::WString& configuration, Por::Construction::UnitFactory& factory) {
  Dml::LocalDatabase database = Dml::OpenLocalDatabase(configuration, factory);
  return LocalDmlPair{std::move(database.post_office), std::move(database.editor)};
}

}  // namespace PyBind
