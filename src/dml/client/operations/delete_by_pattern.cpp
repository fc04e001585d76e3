#include "dml/client/operations/delete_by_pattern.h"

#include <algorithm>

#include "async/journal.h"
#include "async/life_cycle.h"
#include "async/semaphore.h"
#include "async/errors.h"
#include "async/start_cancellation.h"
#include "common/line_tag.h"
#include "dml/client/operations/operation_definitions.h"
#include "dml/client/operations/promise_facade.h"
#include "dml/client/options/report_options.h"

namespace Dml {
namespace DeleteByPattern {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/operations/delete_by_pattern.cpp");

}  // namespace

State::State(const ViewSpec& request) : pattern(request.pattern), options(request.options) {
  if (options) {
    limit = ReportOptions::GetLimit(options.get());
    ascending_by_time_stamp = ReportOptions::IsTimeStampAscending(options.get());
  }
}

ViewSpec State::MakeViewSpec(Por::Construction::UnitFactory& factory) const {
  ViewSpec view(pattern, options);
  if (limit != kNoLimit) view = ReportOptions::WithLimit(view, limit, factory);
  if (ascending_by_time_stamp) view = ReportOptions::WithTimeStampOrder(view, factory);
  return view;
}

std::shared_ptr<Async::Job> Run(const ViewSpec& request, PostOffice& office, ObjectRegistry& registry,
                                Por::Construction::UnitFactory& factory, Async::ActionHandler& handler) {
  const State state(request);
  // Sort keys the stores cannot read end the run at once with their own error, not inside a page.
  if (state.options != nullptr && ReportOptions::HasSorting(state.options.get())) {
    try {
      ReportOptions::ReadSorting(state.options.get());
    } catch (const Common::Error& error) {
      return Async::CompleteWithResult(error, handler);
    }
  }
  auto operations = std::make_shared<Operation::OperationFactory>(factory);
  auto facade = std::make_shared<PromiseFacade>(&office, &registry, &factory);
  const ViewSpec base = state.MakeViewSpec(factory);
  const uint32_t limit = state.limit;
  const uint32_t page_size = state.page_size;
  Por::Construction::UnitFactory* units = &factory;

  Async::Future<uint32_t> count;
  Async::Future<uint32_t> deleted;
  Async::Future<uint32_t> page;
  Async::Future<ViewSpec> page_view;
  Async::Future<UnitPtr> operation;

  auto loop = std::make_shared<Async::CyclicJournal>();
  loop->AddConditionalBlock([deleted, count] { return deleted.Get() < count.Get(); });
  // Pages that complete in place run inside the first Execute, before the run's handle is out: a
  // cancel then only marks that start, so each page looks for it first.
  loop->Append(Async::ActionAdaptor::Make([](Async::ActionHandler& step) {
    if (Async::IsStartCancelled()) return Async::CompleteWithResult(Async::MakeCancelledError(VELRUN_TAG(1)), step);
    return Async::CompleteWithSuccess(step);
  }));
  loop->Append(Async::MakeSilentSynchronousAction(
      [count, deleted, page, page_size] { page.Get() = std::min(count.Get() - deleted.Get(), page_size); }));
  loop->Append(Async::MakeSilentSynchronousAction(
      [base, page, page_view, units] { page_view.Get() = ReportOptions::WithLimit(base, page.Get(), *units); }));
  loop->Append(Async::MakeSilentSynchronousAction([operations, page_view, operation] {
    operation.Get() = operations->MakeDeleteByPattern(page_view.Get().pattern, page_view.Get().options);
  }));
  loop->Append(Async::ActionAdaptor::Make([facade, operation](Async::ActionHandler& step) {
    std::shared_ptr<Async::Action> action = facade->Register(operation.Get());
    return Async::AttachLifeCycle(action->Execute(step), action);
  }));
  loop->Append(Async::MakeSilentSynchronousAction([deleted, page] { deleted.Get() += page.Get(); }));
  if (std::shared_ptr<ProgressCallback> progress = state.progress_callback) {
    loop->AddConditionalStep(Async::Journal::AlwaysTrue, Async::MakeSilentSynchronousAction([progress, deleted] {
                               progress->OnProgress(deleted.Get());
                             }));
  }

  auto journal = std::make_shared<Async::Journal>();
  journal->Append(Async::ActionAdaptor::Make([facade, base, count](Async::ActionHandler& step) {
    return facade->Count(base)(count.Get(), step);
  }));
  journal->Append(Async::MakeSilentSynchronousAction([count, limit] { count.Get() = std::min(count.Get(), limit); }));
  journal->Append(loop);
  return Async::AttachLifeCycle(journal->Execute(handler), journal);
}

}  // namespace DeleteByPattern
}  // namespace Dml
