#include "dml/client/decorators/join_layer.h"

#include <set>
#include <vector>

#include "async/job_composition.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "dml/client/actions/dml_actions.h"
#include "dml/dml_error.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/value_access.h"
#include "por/util/view_decorators.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/decorators/join_layer.cpp");
constexpr uint32_t kJoinSetupFailed = 0xFC001C;
constexpr uint32_t kMoreThanOneJoin = 0xFC001D;

const Por::NameRef kJoin("Join");
const Por::NameRef kJoinById("JoinById");
const Por::NameRef kJoinPoint("JoinPoint");
const Por::NameRef kAnyValue("AnyValue");
const Por::NameRef kValueIn("ValueIn");
const Por::NameRef kPrimaryKey("PrimaryKey");
const Por::NameRef kForeignKey("ForeignKey");

struct UnitLess {
  bool operator()(const UnitPtr& a, const UnitPtr& b) const { return Por::Util::CompareUnits(*a, *b) < 0; }
};

// The values of one join: collected while the sub-report runs, then moved into the main pattern.
class JoinValues {
 public:
  JoinValues(bool by_id, std::vector<Common::WString> join_points, Por::Construction::UnitFactory& factory)
      : by_id_(by_id),
        join_points_(std::move(join_points)),
        factory_(factory),
        array_(factory.CreateArray()),
        elements_(Por::Util::GetConstructionArrayValue(*array_)) {}

  void Collect(const Por::View::Unit& object) {
    if (by_id_) {
      std::vector<Common::WString> paths;
      Por::Util::CollectTraitPaths(object, kPrimaryKey, paths, false);
      for (const Common::WString& path : paths) {
        const Por::View::ReplaceTraitUnit reference(Por::Util::GetUnitByPath(path, object), kPrimaryKey, kForeignKey);
        elements_.PushBack(Por::Util::CopyUnit(reference, factory_));
      }
      return;
    }
    for (const Common::WString& path : join_points_) {
      const Por::View::Unit& value = Por::Util::GetUnitByPath(path, object);
      if (seen_.insert(Por::Util::CopyUnitShared(value, factory_)).second) {
        elements_.PushBack(Por::Util::CopyUnit(value, factory_));
      }
    }
  }

  std::unique_ptr<Por::Construction::Unit> TakeArray() { return std::move(array_); }

 private:
  const bool by_id_;
  const std::vector<Common::WString> join_points_;
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<Por::Construction::Unit> array_;
  Por::Construction::ArrayValue& elements_;
  std::set<UnitPtr, UnitLess> seen_;
};

// The sub-report, then the main request with the values it collected.
class JoinJob final : public Async::JobComposition<JoinJob>, public std::enable_shared_from_this<JoinJob> {
 public:
  static constexpr Common::LineTag kMessageId = 0x5B1E4A8C93D2F017ULL;

  JoinJob(PostOffice& layer, ViewSpec sub_view, std::unique_ptr<Por::Construction::Unit> main_pattern,
          Common::WString join_path, UnitPtr options, std::shared_ptr<JoinValues> values,
          JoinLayer::Continuation continuation, Por::Construction::UnitFactory& factory)
      : values_(std::move(values)),
        adapter_([values = values_](const Por::View::Unit& object) { values->Collect(object); }),
        report_(std::move(sub_view), layer, adapter_),
        main_pattern_(std::move(main_pattern)),
        join_path_(std::move(join_path)),
        options_(std::move(options)),
        continuation_(std::move(continuation)),
        factory_(factory),
        main_([this](Async::ActionHandler& handler) { return continuation_(main_view_, handler); }),
        final_(*this) {}

  void Start(Async::ActionHandler& handler) {
    caller_ = &handler;
    self_ = shared_from_this();
    Prepare(final_);
    StartAction(report_, &JoinJob::OnSubReported);
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(kMessageId, Common::CatalogueText(Common::Msg::DmlJoinJob));
  }

 private:
  class Completion final : public Async::ActionHandler {
   public:
    explicit Completion(JoinJob& job) : job_(job) {}
    void OnCompletion(Common::Error result) override {
      std::shared_ptr<JoinJob> last = std::move(job_.self_);
      job_.caller_->OnCompletion(std::move(result));
    }

   private:
    JoinJob& job_;
  };

  Common::Error OnSubReported() {
    Por::Construction::Unit& unit = Por::Util::GetConstructionUnitByPath(join_path_, *main_pattern_);
    Por::Util::AddTrait(unit, kValueIn, values_->TakeArray(), factory_);
    main_view_ = ViewSpec(UnitPtr(std::move(main_pattern_)), options_);
    return StartAction(main_, &JoinJob::OnMainDone);
  }

  void OnMainDone() {}

  const std::shared_ptr<JoinValues> values_;
  ReportReaderAdapter adapter_;
  Actions::Report report_;
  std::unique_ptr<Por::Construction::Unit> main_pattern_;
  const Common::WString join_path_;
  const UnitPtr options_;
  const JoinLayer::Continuation continuation_;
  Por::Construction::UnitFactory& factory_;
  ViewSpec main_view_;
  Async::ActionAdaptor main_;
  Async::ActionHandler* caller_ = nullptr;
  std::shared_ptr<JoinJob> self_;
  Completion final_;
};

// Removes every `remove` trait of the unit at the path and adds one `add` trait with a Nil value.
void ReplaceTraitAtPath(Por::Construction::Unit& root, const Common::WString& path, const Por::NameRef& remove,
                        const Por::NameRef& add, Por::Construction::UnitFactory& factory) {
  Por::Construction::Unit& unit = Por::Util::GetConstructionUnitByPath(path, root);
  Por::Util::RemoveTraits(unit, remove);
  Por::Util::AddFlagTrait(unit, add, factory);
}

}  // namespace

std::shared_ptr<Async::Job> JoinLayer::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                 std::unique_ptr<Subscription>& out, Async::ActionHandler& handler) {
  return HandleRequest(view, [this, &initial, &out](const ViewSpec& spec, Async::ActionHandler& h) {
    return inner_->Subscribe(spec, initial, out, h);
  }, handler);
}

std::shared_ptr<Async::Job> JoinLayer::Report(const ViewSpec& view, ReportReader& reader,
                                              Async::ActionHandler& handler) {
  return HandleRequest(view, [this, &reader](const ViewSpec& spec, Async::ActionHandler& h) {
    return inner_->Report(spec, reader, h);
  }, handler);
}

std::shared_ptr<Async::Job> JoinLayer::HandleRequest(const ViewSpec& view, const Continuation& continuation,
                                                     Async::ActionHandler& handler) {
  if (!view.pattern) return continuation(view, handler);
  std::vector<Common::WString> paths;
  Por::Util::CollectTraitPaths(*view.pattern, kJoinById, paths, false);
  const bool by_id = !paths.empty();
  Por::Util::CollectTraitPaths(*view.pattern, kJoin, paths, false);
  if (paths.empty()) return continuation(view, handler);
  if (paths.size() > 1) return Async::CompleteWithResult(Common::Error::Create(VELRUN_TAG(1), kMoreThanOneJoin), handler);
  return StartJoin(by_id, paths.front(), view, continuation, handler);
}

std::shared_ptr<Async::Job> JoinLayer::StartJoin(bool by_id, const Common::WString& path, const ViewSpec& view,
                                                 const Continuation& continuation, Async::ActionHandler& handler) {
  std::shared_ptr<JoinJob> job;
  try {
    const Por::NameRef& name = by_id ? kJoinById : kJoin;
    const Por::View::Unit& joined = Por::Util::GetUniqueTraitValue(Por::Util::GetUnitByPath(path, *view.pattern), name);
    std::vector<Common::WString> join_points;
    std::unique_ptr<Por::Construction::Unit> sub_pattern = Por::Util::CopyUnit(joined, factory_);
    if (!by_id) {
      Por::Util::CollectTraitPaths(joined, kJoinPoint, join_points, false);
      for (const Common::WString& point : join_points) {
        ReplaceTraitAtPath(*sub_pattern, point, kJoinPoint, kAnyValue, factory_);
      }
    }
    std::unique_ptr<Por::Construction::Unit> main_pattern = Por::Util::CopyUnit(*view.pattern, factory_);
    Por::Util::RemoveTraits(Por::Util::GetConstructionUnitByPath(path, *main_pattern), name);
    auto values = std::make_shared<JoinValues>(by_id, std::move(join_points), factory_);
    job = std::make_shared<JoinJob>(*this, ViewSpec(UnitPtr(std::move(sub_pattern)), view.options),
                                    std::move(main_pattern), path, view.options, std::move(values), continuation,
                                    factory_);
  } catch (const Common::Error& caught) {
    Common::Error error = Common::Error::Create(VELRUN_TAG(2), kJoinSetupFailed);
    error.SetCause(caught);
    return Async::CompleteWithResult(error, handler);
  }
  job->Start(handler);
  return job;
}

}  // namespace Dml
