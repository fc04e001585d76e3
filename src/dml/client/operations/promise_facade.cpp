#include "dml/client/operations/promise_facade.h"

#include "async/life_cycle.h"
#include "async/semaphore.h"
#include "dml/client/options/report_options.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/operations/promise_facade.cpp");

}  // namespace

namespace PromiseFacadeImpl {

void CountReader::OnReport(const Por::View::Unit& object) { target_ = ReportOptions::GetCounterValue(object); }

std::shared_ptr<Async::Job> RunCount(ViewSpec view, uint32_t& result, const ServiceHolder& services,
                                     Async::ActionHandler& handler) {
  const ViewSpec count_view = ReportOptions::WithCounter(view, services.GetUnitFactory(VELRUN_TAG(1)));
  auto reader = std::make_shared<CountReader>(result);
  PostOffice& office = services.GetPostOffice(VELRUN_TAG(2));
  return Async::AttachLifeCycle(office.Report(count_view, *reader, handler), reader);
}

}  // namespace PromiseFacadeImpl

PromiseFacade::CountFunction PromiseFacade::Count(const ViewSpec& view) const {
  const ServiceHolder services = services_;
  return [view, services](uint32_t& result, Async::ActionHandler& handler) {
    return PromiseFacadeImpl::RunCount(view, result, services, handler);
  };
}

std::unique_ptr<Async::Action> PromiseFacade::Register(UnitPtr object) const {
  ObjectRegistry* registry = &services_.GetObjectRegistry(VELRUN_TAG(3));
  return Async::ActionAdaptor::Make(
      [registry, object](Async::ActionHandler& handler) { return registry->Register(object, handler); });
}

}  // namespace Dml
