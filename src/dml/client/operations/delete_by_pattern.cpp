#include "dml/client/operations/delete_by_pattern.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "async/journal.h"
#include "async/life_cycle.h"
#include "async/semaphore.h"
#include "async/errors.h"
#include "async/start_cancellation.h"
#include "common/line_tag.h"
#include "common/trace.h"
#include "dml/client/operations/operation_definitions.h"
#include "dml/client/operations/promise_facade.h"
#include "dml/client/options/report_options.h"
#include "dml/dml_error.h"
#include "dml/long_write_scope.h"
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

// What a read of one or more pages finds: how many objects, the largest stamp among them (starting
// from the bound the read started after), and that stamp as it stood before each page but the
// first: the bound from which that page's delete takes its objects.
class PageReader final : public ReportReader {
 public:
  struct Bound {
    bool stamped = false;
    int64_t last = 0;
  };

  PageReader(uint32_t page_size, Bound from) : page_size(page_size), bound(from) {}

  void OnReport(const Por::View::Unit& object) override {
    if (count != 0 && count % page_size == 0) page_bounds.push_back(bound);
    ++count;
    int64_t stamp = 0;
    if (ReadStamp(object, stamp) && (!bound.stamped || stamp > bound.last)) bound = {true, stamp};
  }

  const uint32_t page_size;
  uint32_t count = 0;
  Bound bound;
  std::vector<Bound> page_bounds;
};

// `view` whose pattern also asks for a "DmlTimeStamp" greater than `stamp`.
ViewSpec AfterStamp(const ViewSpec& view, int64_t stamp, Por::Construction::UnitFactory& factory) {
  std::unique_ptr<Por::Construction::Unit> pattern = Por::Util::CopyUnit(*view.pattern, factory);
  std::unique_ptr<Por::Construction::Unit> bound = factory.CreateSQWord(stamp);
  Por::Util::AddTrait(*bound, "Greater", factory.CreateSQWord(stamp), factory);
  Por::Util::AddProperty(*pattern, kTimeStampProperty, std::move(bound), factory);
  return ViewSpec(UnitPtr(std::move(pattern)), view.options);
}

// The run's end: when a store call of the run may have left a widened page cache kept for the next
// (see Dml::LongWriteScope), one read of the run's pattern outside every scope lets the store put
// it back before `target` hears the run's result. A failed read is traced and changes nothing.
class CachePutBack final : public Async::ActionHandler, public ReportReader {
 public:
  static CachePutBack& Make(PostOffice& office, Async::Future<bool> kept, std::function<ViewSpec()> read,
                            Async::ActionHandler& target) {
    auto made = std::shared_ptr<CachePutBack>(new CachePutBack(office, std::move(kept), std::move(read), target));
    made->self_ = made;
    return *made;
  }

  void OnCompletion(Common::Error result) override {
    if (!reading_ && kept_.Get()) {
      reading_ = true;
      result_ = std::move(result);
      const std::shared_ptr<CachePutBack> keep = self_;  // the read may complete inside the call
      try {
        std::shared_ptr<Async::Job> job = office_.Report(read_(), *this, *this);
        if (self_ != nullptr) read_job_ = std::move(job);
      } catch (...) {
        OnCompletion(CaughtError());
      }
      return;
    }
    if (reading_) {
      if (result && !Async::IsCancelled(result)) Common::TraceError(3, result);
      result = std::move(result_);
    }
    const std::shared_ptr<CachePutBack> keep = std::move(self_);
    const std::shared_ptr<Async::Job> read_job = std::move(read_job_);
    target_.OnCompletion(std::move(result));
  }

  void OnReport(const Por::View::Unit&) override {}

 private:
  CachePutBack(PostOffice& office, Async::Future<bool> kept, std::function<ViewSpec()> read,
               Async::ActionHandler& target)
      : office_(office), kept_(std::move(kept)), read_(std::move(read)), target_(target) {}

  PostOffice& office_;
  Async::Future<bool> kept_;
  const std::function<ViewSpec()> read_;
  Async::ActionHandler& target_;
  bool reading_ = false;
  Common::Error result_;
  std::shared_ptr<Async::Job> read_job_;
  std::shared_ptr<CachePutBack> self_;
};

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
                                Por::Construction::UnitFactory& factory, Async::ActionHandler& handler,
                                uint32_t pages_per_registration) {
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

  // Bound runs read and delete up to `pages_per_registration` pages at once, and when that is more
  // than one, twice as many each registration after, up to kRegistrationGrowth times as many: on a
  // file, a commit writes each index page it touched once, and the pages a run touches are spread
  // over the whole file, so a large run's commits grow with it.
  const uint32_t first_at_once = bounded ? std::max<uint32_t>(pages_per_registration, 1) : 1;
  const uint64_t grown = first_at_once == 1 ? 1 : uint64_t{first_at_once} * kRegistrationGrowth;
  const uint32_t most_at_once = static_cast<uint32_t>(std::min<uint64_t>(grown, UINT32_MAX));
  Async::Future<uint32_t> pages_at_once;
  pages_at_once.Get() = first_at_once;
  // Such runs (a local store's) read and register inside a LongWriteScope, but for the last
  // registration: a file store's page cache stays widened from one batch to the next.
  const bool keep_cache = first_at_once > 1;
  Async::Future<bool> kept;  // a store call made inside the scope came last
  kept.Get() = false;

  Async::Future<uint32_t> count;
  Async::Future<uint32_t> deleted;
  Async::Future<uint32_t> page;
  Async::Future<ViewSpec> page_view;
  Async::Future<UnitPtr> operation;
  Async::Future<std::shared_ptr<PageReader>> seen;  // the pages' read, when bounded
  Async::Future<PageReader::Bound> bound;

  auto loop = std::make_shared<Async::CyclicJournal>();
  loop->AddConditionalBlock([deleted, count] { return deleted.Get() < count.Get(); });
  // Pages that complete in place run inside the first Execute, before the run's handle is out: a
  // cancel then only marks that start, so each page looks for it first.
  loop->Append(Async::ActionAdaptor::Make([](Async::ActionHandler& step) {
    if (Async::IsStartCancelled()) return Async::CompleteWithResult(Async::MakeCancelledError(VELRUN_TAG(1)), step);
    return Async::CompleteWithSuccess(step);
  }));
  loop->Append(Async::MakeSilentSynchronousAction([count, deleted, page, page_size, pages_at_once] {
    const uint64_t most = static_cast<uint64_t>(page_size) * pages_at_once.Get();
    page.Get() = static_cast<uint32_t>(std::min<uint64_t>(count.Get() - deleted.Get(), most));
  }));
  loop->Append(Async::MakeSilentSynchronousAction([base, page, page_view, units, bound] {
    const ViewSpec from = bound.Get().stamped ? AfterStamp(base, bound.Get().last, *units) : base;
    page_view.Get() = ReportOptions::WithLimit(from, page.Get(), *units);
  }));
  if (bounded) {
    // The pages' objects: the deletes then take exactly as many, each page from its own bound.
    loop->Append(
        Async::ActionAdaptor::Make([post_office, page_view, seen, bound, page_size, keep_cache,
                                    kept](Async::ActionHandler& step) {
          seen.Get() = std::make_shared<PageReader>(page_size, bound.Get());
          std::optional<LongWriteScope> scope;
          if (keep_cache) scope.emplace();
          kept.Get() = keep_cache;
          return post_office->Report(page_view.Get(), *seen.Get(), step);
        }));
    loop->Append(Async::MakeSilentSynchronousAction([page, seen] { page.Get() = seen.Get()->count; }));
  }
  // An empty page (nothing left after the bound) ends the run.
  loop->AddConditionalBlock([page] { return page.Get() > 0; });
  loop->Append(Async::MakeSilentSynchronousAction([operations, base, page, page_view, seen, bound, page_size, units,
                                                   operation] {
    if (seen.Get() == nullptr) {
      operation.Get() = operations->MakeDeleteByPattern(page_view.Get().pattern, page_view.Get().options);
      return;
    }
    // One DeleteByPattern per page, all in one registration: one commit for all of them.
    std::vector<UnitPtr> pages;
    for (uint32_t first = 0; first < page.Get(); first += page_size) {
      const PageReader::Bound from = first == 0 ? bound.Get() : seen.Get()->page_bounds[first / page_size - 1];
      const ViewSpec view = ReportOptions::WithLimit(from.stamped ? AfterStamp(base, from.last, *units) : base,
                                                     std::min(page_size, page.Get() - first), *units);
      pages.push_back(operations->MakeDeleteByPattern(view.pattern, view.options));
    }
    operation.Get() = pages.size() == 1 ? pages.front() : operations->MakeBatch(pages);
  }));
  loop->Append(Async::ActionAdaptor::Make([facade, operation, keep_cache, kept, deleted, page,
                                           count](Async::ActionHandler& step) {
    std::shared_ptr<Async::Action> action = facade->Register(operation.Get());
    std::optional<LongWriteScope> scope;
    kept.Get() = keep_cache && deleted.Get() + page.Get() < count.Get();
    if (kept.Get()) scope.emplace();
    return Async::AttachLifeCycle(action->Execute(step), action);
  }));
  loop->Append(Async::MakeSilentSynchronousAction([deleted, page, seen, bound, pages_at_once, most_at_once] {
    deleted.Get() += page.Get();
    if (seen.Get() != nullptr) bound.Get() = seen.Get()->bound;
    const uint64_t doubled = uint64_t{pages_at_once.Get()} * 2;
    pages_at_once.Get() = static_cast<uint32_t>(std::min<uint64_t>(doubled, most_at_once));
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
  if (!keep_cache) return Async::AttachLifeCycle(journal->Execute(handler), journal);
  // The put-back read: the first object after the run's bound.
  auto put_back_read = [base, bound, units] {
    return ReportOptions::WithLimit(bound.Get().stamped ? AfterStamp(base, bound.Get().last, *units) : base, 1,
                                    *units);
  };
  return Async::AttachLifeCycle(journal->Execute(CachePutBack::Make(office, kept, put_back_read, handler)), journal);
}

}  // namespace DeleteByPattern
}  // namespace Dml
