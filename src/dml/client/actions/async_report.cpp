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
  UnitPtr copy = Por::Util::CopyUnitShared(object, factory_);
  AsyncReportReader* reader = &reader_;
  hand_over_.HandOver(Async::ActionAdaptor::Make(
      [reader, copy](Async::ActionHandler& handler) { return reader->Report(copy, handler); }));
}

}  // namespace Dml
