// A report turned into a stream of actions: each reported object is kept (shared when the report
// hands it over with a reference of its own, else copied), and an action that hands it to an
// asynchronous reader goes to the consumer, which decides when it runs.
#ifndef VELRUN_DML_CLIENT_ACTIONS_ASYNC_REPORT_H_
#define VELRUN_DML_CLIENT_ACTIONS_ASYNC_REPORT_H_

#include <memory>

#include "async/asynchronizer.h"
#include "dml/client/actions/action_hand_over.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

class AsyncReportReader : public Common::NonCopyable {
 public:
  virtual std::shared_ptr<Async::Job> Report(const UnitPtr& object, Async::ActionHandler& handler) = 0;
};

// One read at a time. The asynchronous reader must outlive the actions handed out.
class AsyncReport : public Async::ActionReader, private ReportReader, private Async::ActionHandler {
 public:
  AsyncReport(ViewSpec view, AsyncReportReader& reader, PostOffice& office, Por::Construction::UnitFactory& factory)
      : view_(std::move(view)), reader_(reader), office_(office), factory_(factory) {}

  std::shared_ptr<Async::Job> Read(Async::ActionConsumer& consumer, Async::ActionHandler& handler) override;

 private:
  void OnReport(const Por::View::Unit& object) override;
  void OnReportTaken(std::shared_ptr<const Por::View::Unit> object) override;
  void HandOver(UnitPtr object);
  void OnCompletion(Common::Error result) override { hand_over_.Finish(std::move(result)); }

  const ViewSpec view_;
  AsyncReportReader& reader_;
  PostOffice& office_;
  Por::Construction::UnitFactory& factory_;
  Detail::ActionHandOver hand_over_;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_ACTIONS_ASYNC_REPORT_H_
