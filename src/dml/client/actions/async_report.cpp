#include "dml/client/actions/async_report.h"

#include "async/semaphore.h"
#include "por/util/copy_unit.h"

namespace Dml {

std::shared_ptr<Async::Job> AsyncReport::Read(Async::ActionConsumer& consumer, Async::ActionHandler& handler) {
  hand_over_.Open(consumer, handler);
  return office_.Report(view_, *this, *this);
}

void AsyncReport::OnReport(const Por::View::Unit& object) {
  if (hand_over_.Refused()) return;
  HandOver(Por::Util::CopyUnitShared(object, factory_));
}

void AsyncReport::OnReportTaken(std::shared_ptr<const Por::View::Unit> object) {
  if (hand_over_.Refused()) return;
  HandOver(std::move(object));
}

void AsyncReport::HandOver(UnitPtr object) {
  AsyncReportReader* reader = &reader_;
  hand_over_.HandOver(Async::ActionAdaptor::Make(
      [reader, object](Async::ActionHandler& handler) { return reader->Report(object, handler); }));
}

}  // namespace Dml
