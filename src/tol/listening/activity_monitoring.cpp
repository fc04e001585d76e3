#include "tol/listening/activity_monitoring.h"

#include "por/string_trait.h"
#include "por/util/properties.h"
#include "tol/history/activity.h"
#include "tol/listening/activity_monitoring_jobs.h"

namespace Tol {
namespace Util {
namespace {

const Por::NameRef kSourceMachine("__source_machine");
const Por::NameRef kIs("Is");

}  // namespace

ActivityMonitoringFacade::ActivityMonitoringFacade(Dml::PostOffice& office, Por::Construction::UnitFactory& factory)
    : has_source_machine_(false), source_machine_(), office_(office), factory_(factory) {}

ActivityMonitoringFacade::ActivityMonitoringFacade(const Common::Guid& source_machine, Dml::PostOffice& office,
                                                   Por::Construction::UnitFactory& factory)
    : has_source_machine_(true), source_machine_(source_machine), office_(office), factory_(factory) {}

Dml::ViewSpec ActivityMonitoringFacade::MakeActivityViewSpec(const Common::Guid& id) const {
  std::unique_ptr<Por::Construction::Unit> pattern = factory_.CreateComposite();
  Por::Util::AddProperty(*pattern, History::Plain::Activity::IDProperty(), factory_.CreateGuid(id), factory_);
  if (has_source_machine_) {
    Por::Util::AddProperty(*pattern, kSourceMachine, factory_.CreateGuid(source_machine_), factory_);
  }
  Por::Construction::AddStringTrait(*pattern, kIs, History::Plain::Activity::TypeName(), factory_);
  return Dml::ViewSpec(std::move(pattern), nullptr);
}

std::shared_ptr<Async::Job> ActivityMonitoringFacade::GetResult(const Common::Guid& id,
                                                                std::unique_ptr<Por::Construction::Unit>& output,
                                                                Async::ActionHandler& handler) {
  auto job = std::make_shared<ActivityEntryAccessJob>(MakeActivityViewSpec(id), History::Plain::Activity::ResultProperty(),
                                                      output, office_, factory_, id);
  job->Start(handler);
  return job;
}

std::shared_ptr<Async::Job> ActivityMonitoringFacade::WaitForCompletion(const Common::Guid& id, Common::Error& output,
                                                                        Async::ActionHandler& handler) {
  auto job = std::make_shared<ActivityCompletionResultJob>(MakeActivityViewSpec(id), output, office_, factory_);
  job->Start(handler);
  return job;
}

}  // namespace Util
}  // namespace Tol
