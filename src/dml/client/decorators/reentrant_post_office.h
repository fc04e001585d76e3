// Dml::ReentrantPostOffice: for requests whose options ask for "ReentrantNotifications", the
// objects and changes of the post office below are copied and handed to the caller's reader on
// worker threads of the execution service, one at a time and in production order, so a callback
// may call back into the Dml layer and wait without holding up the producer. Other requests pass
// through unchanged.
#ifndef VELRUN_DML_CLIENT_DECORATORS_REENTRANT_POST_OFFICE_H_
#define VELRUN_DML_CLIENT_DECORATORS_REENTRANT_POST_OFFICE_H_

#include <memory>

#include "async/execution_service.h"
#include "dml/client/actions/async_report.h"
#include "dml/client/actions/async_subscription.h"
#include "dml/post_office.h"
#include "por/unit_factory.h"

namespace Dml {

class ReentrantPostOffice : public PostOffice {
 public:
  // The factory and the service must outlive the post office.
  ReentrantPostOffice(std::shared_ptr<PostOffice> inner, Por::Construction::UnitFactory& factory,
                      Async::ExecutionService& service)
      : inner_(std::move(inner)), factory_(factory), service_(service) {}

  // A reentrant request keeps itself alive until its handler has been called; the caller may drop
  // the returned job. A reentrant subscription is handed out wrapped: its reads deliver the same way.
  // An option of another type than Boolean throws the unit model's type mismatch before anything
  // starts.
  std::shared_ptr<Async::Job> Subscribe(const ViewSpec& view, ReportReader& initial, std::unique_ptr<Subscription>& out,
                                        Async::ActionHandler& handler) override;
  std::shared_ptr<Async::Job> Report(const ViewSpec& view, ReportReader& reader, Async::ActionHandler& handler) override;

  // Readers that call `reader` inside an action scheduled on `service`; a Common::Error thrown by
  // the reader is the action's result.
  static std::shared_ptr<AsyncReportReader> MakeAsyncReportReader(ReportReader& reader,
                                                                  Async::ExecutionService& service);
  static std::shared_ptr<AsyncSubscriptionReader> MakeAsyncSubscriptionReader(SubscriptionReader& reader,
                                                                              Async::ExecutionService& service);

 private:
  const std::shared_ptr<PostOffice> inner_;
  Por::Construction::UnitFactory& factory_;
  Async::ExecutionService& service_;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_DECORATORS_REENTRANT_POST_OFFICE_H_
