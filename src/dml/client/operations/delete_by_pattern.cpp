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
#include "dml/object_key.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/value_type_index.h"

namespace Dml {
namespace DeleteByPattern {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/operations/delete_by_pattern.cpp");

const Common::WString kStampPath = u".DmlTimeStamp";

// The stamp of `object` when it is an SQWord.
bool ReadStamp(const Por::View::Unit& object, int64_t& stamp) {
  const Por::View::Unit* unit = Por::Util::FindUnitAlongPath(kStampPath, object);
  if (unit == nullptr || Por::Util::GetValueTypeIndex(*unit) != Por::Type::kSQWord) return false;
  stamp = Por::Util::GetUnitValue<int64_t>(*unit);
  return true;
}

// What a page read finds: how many objects, and the largest stamp among them.
class PageReader final : public ReportReader {
 public:
  void OnReport(const Por::View::Unit& object) override {
    ++count;
    int64_t stamp = 0;
    if (ReadStamp(object, stamp) && (!stamped || stamp > last)) {
      last = stamp;
      stamped = true;
    }
  }

  uint32_t count = 0;
  bool stamped = false;
  int64_t last = 0;
};

// `view` whose pattern also asks for a "DmlTimeStamp" greater than `stamp`.
ViewSpec AfterStamp(const ViewSpec& view, int64_t stamp, Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> pattern = Por::Util::CopyUnit(*view.pattern, factory);
  std::unique_ptr<Por::Construction::Unit> bound = factory.CreateSQWord(stamp);
  Por::Util::AddTrait(*bound, "Greater", factory.CreateSQWord(stamp), factory);
  Por::Util::AddProperty(*pattern, kTimeStampProperty, std::move(bound), factory);
  return ViewSpec(UnitPtr(std::move(pattern)), view.options);
}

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

  // Pages in stamp order are bound: each reads its objects after the largest stamp the one before
  // read, so no page walks past what earlier pages kept. A pattern that names the stamp itself, or
  // is no composite, keeps unbound pages.
  const bool bounded = state.ascending_by_time_stamp && base.pattern != nullptr &&
                       Por::Util::GetValueTypeIndex(*base.pattern) == Por::Type::kComposite &&
                       Por::Util::FindUnitAlongPath(kStampPath, *base.pattern) == nullptr;
  PostOffice* post_office = &office;

  Async::Future<uint32_t> count;
  Async::Future<uint32_t> deleted;
  Async::Future<uint32_t> page;
  Async::Future<ViewSpec> page_view;
  Async::Future<UnitPtr> operation;
  Async::Future<std::shared_ptr<PageReader>> seen;  // the page read, when bounded
  Async::Future<bool> has_bound;
  Async::Future<int64_t> bound;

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
  loop->Append(Async::MakeSilentSynchronousAction([base, page, page_view, units, has_bound, bound] {
    const ViewSpec from = has_bound.Get() ? AfterStamp(base, bound.Get(), *units) : base;
    page_view.Get() = ReportOptions::WithLimit(from, page.Get(), *units);
  }));
  if (bounded) {
    // The page's objects: the delete then takes exactly as many, from the same bound.
    loop->Append(Async::ActionAdaptor::Make([post_office, page_view, seen](Async::ActionHandler& step) {
      seen.Get() = std::make_shared<PageReader>();
      return post_office->Report(page_view.Get(), *seen.Get(), step);
    }));
    loop->Append(Async::MakeSilentSynchronousAction([page, page_view, units, seen] {
      page.Get() = seen.Get()->count;
      page_view.Get() = ReportOptions::WithLimit(page_view.Get(), page.Get(), *units);
    }));
  }
  // An empty page (nothing left after the bound) ends the run.
  loop->AddConditionalBlock([page] { return page.Get() > 0; });
  loop->Append(Async::MakeSilentSynchronousAction([operations, page_view, operation] {
    operation.Get() = operations->MakeDeleteByPattern(page_view.Get().pattern, page_view.Get().options);
  }));
  loop->Append(Async::ActionAdaptor::Make([facade, operation](Async::ActionHandler& step) {
    std::shared_ptr<Async::Action> action = facade->Register(operation.Get());
    return Async::AttachLifeCycle(action->Execute(step), action);
  }));
  loop->Append(Async::MakeSilentSynchronousAction([deleted, page, seen, has_bound, bound] {
    deleted.Get() += page.Get();
    if (seen.Get() != nullptr && seen.Get()->stamped) {
      has_bound.Get() = true;
      bound.Get() = seen.Get()->last;
    }
  }));
  if (std::shared_ptr<ProgressCallback> progress = state.progress_callback) {
    loop->AddConditionalStep(Async::Journal::AlwaysTrue, Async::MakeSilentSynchronousAction([progress, deleted] {
                               progress->OnProgress(deleted.Get());
                             }));
  }

  auto journal = std::make_shared<Async::Journal>();
  // Every request states its limit: a remote service would otherwise count at most its default.
  const ViewSpec counted = ReportOptions::WithLimitStated(base, factory);
  journal->Append(Async::ActionAdaptor::Make([facade, counted, count](Async::ActionHandler& step) {
    return facade->Count(counted)(count.Get(), step);
  }));
  journal->Append(Async::MakeSilentSynchronousAction([count, limit] { count.Get() = std::min(count.Get(), limit); }));
  journal->Append(loop);
  return Async::AttachLifeCycle(journal->Execute(handler), journal);
}

}  // namespace DeleteByPattern
}  // namespace Dml
